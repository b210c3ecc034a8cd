#include "providers/svg/SvgParallel.h"

#include <librsvg/rsvg.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "providers/svg/SvgTokenizer.h"

namespace gp {
namespace {

using Refusal = SvgSplitRefusal;

// Top-level elements that draw nothing themselves; every part keeps them.
constexpr std::array<std::string_view, 13> kDefinitions = {
    "defs",   "linearGradient", "radialGradient", "pattern", "clipPath", "mask",      "marker",
    "symbol", "filter",         "title",          "desc",    "metadata", "solidcolor"};

bool IsDefinition(std::string_view name) {
  return std::find(kDefinitions.begin(), kDefinitions.end(), name) != kDefinitions.end();
}

using svg::Attribute;
using svg::IsSpace;
using svg::LocalName;
using svg::Tag;

// Follows the markup just far enough to find the root's children and what they refer to.
// Anything it does not follow makes the whole document refused, never misread.
class Scanner {
 public:
  // A UTF-8 byte order mark is not part of the markup.
  explicit Scanner(std::string_view text) : text_(text), at_(text.starts_with("\xEF\xBB\xBF") ? 3 : 0) {}

  std::size_t Position() const { return at_; }
  bool AtEnd() const { return at_ >= text_.size(); }

  // Skips character data up to the next '<', noting entities that only a DTD could define.
  void SkipText(bool& sawEntity) {
    while (at_ < text_.size() && text_[at_] != '<') {
      if (text_[at_] == '&' && !IsPredefinedEntity(at_)) sawEntity = true;
      ++at_;
    }
  }

  // At '<': steps over a comment, processing instruction, CDATA section or DOCTYPE, saying
  // which; kTag when a start or end tag begins here.
  enum class Markup { kTag, kSkipped, kStyleSheet, kSubset, kBroken };
  Markup SkipNonTag() {
    const std::string_view rest = text_.substr(at_);
    if (rest.starts_with("<!--")) return SkipPast("-->", 4);
    if (rest.starts_with("<![CDATA[")) return SkipPast("]]>", 9);
    if (rest.starts_with("<?")) {
      if (rest.starts_with("<?xml-stylesheet")) return Markup::kStyleSheet;
      return SkipPast("?>", 2);
    }
    if (rest.starts_with("<!DOCTYPE")) {
      const std::size_t close = rest.find('>');
      if (close == std::string_view::npos) return Markup::kBroken;
      // An internal subset may declare entities that expand into markup the parts would split.
      if (rest.substr(0, close).find('[') != std::string_view::npos) return Markup::kSubset;
      at_ += close + 1;
      return Markup::kSkipped;
    }
    if (rest.starts_with("<!")) return Markup::kBroken;
    return Markup::kTag;
  }

  // At '<' of a start or end tag: reads it whole; nullopt when it is not well-formed.
  std::optional<Tag> ReadTag(bool& sawEntity) {
    svg::Cursor in(text_);
    in.Skip(at_);
    Tag tag = svg::ReadTag(in);
    at_ = in.Position();
    if (!tag.wellFormed) return std::nullopt;
    for (const Attribute& attribute : tag.attributes) {
      const std::size_t start = static_cast<std::size_t>(attribute.value.data() - text_.data());
      for (std::size_t i = start; i < start + attribute.value.size(); ++i) {
        if (text_[i] == '&' && !IsPredefinedEntity(i)) sawEntity = true;
      }
    }
    return tag;
  }

 private:
  Markup SkipPast(std::string_view end, std::size_t skip) {
    const std::size_t found = text_.find(end, at_ + skip);
    if (found == std::string_view::npos) return Markup::kBroken;
    at_ = found + end.size();
    return Markup::kSkipped;
  }

  // &lt; &gt; &amp; &apos; &quot; and character references need no DTD.
  bool IsPredefinedEntity(std::size_t ampersand) const {
    const std::size_t semicolon = text_.find(';', ampersand);
    if (semicolon == std::string_view::npos || semicolon - ampersand > 12) return false;
    const std::string_view name = text_.substr(ampersand + 1, semicolon - ampersand - 1);
    return name == "lt" || name == "gt" || name == "amp" || name == "apos" || name == "quot" ||
           (!name.empty() && name[0] == '#');
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

bool Mentions(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Properties whose effect reaches beyond the element that carries them, into what lies below.
bool SeesBackdrop(std::string_view text) {
  return Mentions(text, "mix-blend-mode") || Mentions(text, "isolation") || Mentions(text, "enable-background") ||
         Mentions(text, "BackgroundImage") || Mentions(text, "BackgroundAlpha");
}

// Every "#id" the value points at: a whole href, or url(#id) in paint, clip, mask, filter or
// marker values and style attributes.
void CollectReferences(const Attribute& attribute, std::unordered_set<std::string>& out) {
  const std::string_view name = LocalName(attribute.name);
  std::string_view value = attribute.value;
  while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsSpace(value.back())) value.remove_suffix(1);
  if (name == "href" && value.starts_with("#")) out.emplace(value.substr(1));
  for (std::size_t at = value.find("url("); at != std::string_view::npos; at = value.find("url(", at + 4)) {
    std::size_t start = at + 4;
    while (start < value.size() && (IsSpace(value[start]) || value[start] == '"' || value[start] == '\'')) ++start;
    if (start >= value.size() || value[start] != '#') continue;
    const std::size_t end = value.find_first_of(")\"' \t\n\r", start + 1);
    out.emplace(value.substr(start + 1, end == std::string_view::npos ? std::string_view::npos : end - start - 1));
  }
}

struct Root {
  bool hasViewBox = false;
  bool hasWidth = false;
  bool hasHeight = false;
  bool relativeSize = false;
};

Refusal CheckRoot(const Tag& tag, Root& root) {
  for (const Attribute& attribute : tag.attributes) {
    const std::string_view name = attribute.name;
    if (name == "opacity" || name == "filter" || name == "mask" || name == "clip-path" || name == "style" ||
        SeesBackdrop(name)) {
      return Refusal::kRootEffect;
    }
    if (name == "viewBox") root.hasViewBox = true;
    if (name == "width" || name == "height") {
      (name == "width" ? root.hasWidth : root.hasHeight) = true;
      if (Mentions(attribute.value, "%")) root.relativeSize = true;
    }
  }
  // librsvg frames such a document by what it draws, which differs between the parts.
  if (!root.hasViewBox && (!root.hasWidth || !root.hasHeight || root.relativeSize)) return Refusal::kSizeFromContent;
  return Refusal::kNone;
}

struct Child {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t elements = 0;
};

struct Outline {
  Refusal refusal = Refusal::kNone;
  std::vector<Child> drawn;  // the root's drawn children, in order
};

Outline Fail(Refusal refusal) { return Outline{refusal, {}}; }

Outline OutlineDocument(std::string_view text) {
  Scanner scanner(text);
  bool sawEntity = false;
  int depth = 0;  // 0: before or after the root; 1: the root's content
  bool rootSeen = false;
  bool inDrawnChild = false;
  std::unordered_set<std::string> drawnIds;
  std::unordered_set<std::string> references;
  Outline outline;
  while (!scanner.AtEnd()) {
    const std::size_t textStart = scanner.Position();
    scanner.SkipText(sawEntity);
    // Character data outside the root is not well-formed XML; librsvg decides about it.
    if (depth == 0) {
      for (std::size_t i = textStart; i < scanner.Position(); ++i) {
        if (!IsSpace(text[i])) return Fail(Refusal::kMalformed);
      }
    }
    if (scanner.AtEnd()) break;
    const std::size_t start = scanner.Position();
    switch (scanner.SkipNonTag()) {
      case Scanner::Markup::kSkipped: continue;
      case Scanner::Markup::kStyleSheet: return Fail(Refusal::kStyleSheet);
      case Scanner::Markup::kSubset: return Fail(Refusal::kEntities);
      case Scanner::Markup::kBroken: return Fail(Refusal::kMalformed);
      case Scanner::Markup::kTag: break;
    }
    const std::optional<Tag> tag = scanner.ReadTag(sawEntity);
    if (!tag) return Fail(Refusal::kMalformed);
    const std::string_view name = LocalName(tag->name);

    if (depth == 0) {
      if (rootSeen || tag->closing || name != "svg") return Fail(Refusal::kMalformed);
      rootSeen = true;
      Root root;
      if (const Refusal refusal = CheckRoot(*tag, root); refusal != Refusal::kNone) return Fail(refusal);
      if (tag->selfClosing) return Fail(Refusal::kSmall);
      depth = 1;
      continue;
    }
    if (tag->closing) {
      --depth;
      if (depth == 1 && inDrawnChild) {
        outline.drawn.back().end = scanner.Position();
        inDrawnChild = false;
      }
      continue;
    }

    if (name == "text" || name == "tspan" || name == "textPath" || name == "tref") return Fail(Refusal::kText);
    if (name == "style" || name == "script") return Fail(Refusal::kStyleSheet);
    for (const Attribute& attribute : tag->attributes) {
      if (SeesBackdrop(attribute.name) || SeesBackdrop(attribute.value)) return Fail(Refusal::kBlending);
      CollectReferences(attribute, references);
      if (inDrawnChild && LocalName(attribute.name) == "id") drawnIds.emplace(attribute.value);
    }
    if (depth == 1 && !IsDefinition(name)) {
      inDrawnChild = true;
      outline.drawn.push_back(Child{start, 0, 0});
      // A drawn child's own id counts too: a use elsewhere could point at it.
      for (const Attribute& attribute : tag->attributes) {
        if (LocalName(attribute.name) == "id") drawnIds.emplace(attribute.value);
      }
    }
    if (inDrawnChild) ++outline.drawn.back().elements;
    if (tag->selfClosing) {
      if (depth == 1 && inDrawnChild) {
        outline.drawn.back().end = scanner.Position();
        inDrawnChild = false;
      }
    } else {
      ++depth;
    }
  }
  // Start and end tags must pair up; names are left to librsvg, which parses every part.
  if (!rootSeen || depth != 0 || inDrawnChild) return Fail(Refusal::kMalformed);
  if (sawEntity) return Fail(Refusal::kEntities);
  for (const std::string& id : references) {
    if (drawnIds.contains(id)) return Fail(Refusal::kDrawnReference);
  }
  return outline;
}

}  // namespace

SvgSplit SplitSvgForThreads(std::span<const std::uint8_t> document, const SvgSplitLimits& limits) {
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  Outline outline = OutlineDocument(text);
  if (outline.refusal != Refusal::kNone) return SvgSplit{outline.refusal, {}};
  std::size_t elements = 0;
  for (const Child& child : outline.drawn) elements += child.elements;
  const std::size_t count = std::min(limits.maxParts, outline.drawn.size());
  if (elements < limits.minDrawnElements || count < 2) return SvgSplit{Refusal::kSmall, {}};

  // Contiguous groups of about equal size in bytes, which is what parsing and drawing cost.
  std::size_t drawnBytes = 0;
  for (const Child& child : outline.drawn) drawnBytes += child.end - child.start;
  // Every part parses what the parts share (definitions, embedded pictures); when that is large
  // and outweighs a part's own drawing, threads would multiply the work and the memory instead
  // of dividing them. A few KiB of root tag and gradients cost nothing.
  constexpr std::size_t kSharedBytesThatCount = 16 * 1024;
  const std::size_t sharedBytes = text.size() - drawnBytes;
  if (sharedBytes > kSharedBytesThatCount && sharedBytes * count > drawnBytes) {
    return SvgSplit{Refusal::kMostlyShared, {}};
  }
  std::vector<std::size_t> group(outline.drawn.size());
  std::size_t before = 0;
  for (std::size_t i = 0; i < outline.drawn.size(); ++i) {
    const std::size_t middle = before + (outline.drawn[i].end - outline.drawn[i].start) / 2;
    group[i] = std::min(count - 1, middle * count / std::max<std::size_t>(drawnBytes, 1));
    before += outline.drawn[i].end - outline.drawn[i].start;
  }

  SvgSplit split;
  split.parts.resize(count);
  for (std::size_t part = 0; part < count; ++part) {
    std::string& out = split.parts[part];
    out.reserve(text.size() / count + text.size() - drawnBytes);
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < outline.drawn.size(); ++i) {
      const Child& child = outline.drawn[i];
      out.append(text.substr(cursor, child.start - cursor));  // what every part keeps
      if (group[i] == part) out.append(text.substr(child.start, child.end - child.start));
      cursor = child.end;
    }
    out.append(text.substr(cursor));
  }
  // A part that drew nothing would only cost a thread.
  std::erase_if(split.parts, [&](const std::string& part) { return part.size() == text.size() - drawnBytes; });
  if (split.parts.size() < 2) return SvgSplit{Refusal::kSmall, {}};
  return split;
}

CairoSurfacePtr DrawSvgPartsInParallel(const std::vector<std::string>& parts, const SvgLayerDrawer& draw) {
  if (parts.empty()) return nullptr;
  // librsvg sets up its XML parser and types on first use; that happens here, on one thread.
  static std::once_flag primed;
  std::call_once(primed, [] {
    static constexpr char kEmpty[] = "<svg xmlns='http://www.w3.org/2000/svg' width='1' height='1'/>";
    GObjectPtr<RsvgHandle> handle(
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(kEmpty), sizeof kEmpty - 1, nullptr));
  });

  std::vector<CairoSurfacePtr> layers(parts.size());
  const auto drawPart = [&](std::size_t i) {
    try {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(parts[i].data());
      layers[i] = draw({bytes, parts[i].size()});
    } catch (const std::exception&) {
      layers[i] = nullptr;
    }
  };
  {
    std::vector<std::jthread> threads;
    threads.reserve(parts.size() - 1);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      try {
        threads.emplace_back(drawPart, i);
      } catch (const std::system_error&) {
        drawPart(i);  // no thread to be had: draw it here, later
      }
    }
    drawPart(0);
  }  // the threads join here

  CairoSurfacePtr& base = layers.front();
  if (!base || cairo_surface_status(base.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  const int width = cairo_image_surface_get_width(base.get());
  const int height = cairo_image_surface_get_height(base.get());
  const CairoPtr cairo(cairo_create(base.get()));
  for (std::size_t i = 1; i < layers.size(); ++i) {
    cairo_surface_t* layer = layers[i].get();
    if (layer == nullptr || cairo_image_surface_get_width(layer) != width ||
        cairo_image_surface_get_height(layer) != height) {
      return nullptr;
    }
    cairo_set_source_surface(cairo.get(), layer, 0, 0);
    cairo_paint(cairo.get());  // OVER, cairo's default operator
  }
  cairo_surface_flush(base.get());
  if (cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) return nullptr;
  return std::move(base);
}

}  // namespace gp
