/*
 * Measures what an SVG document would cost to expand and draw, and rewrites it with its own
 * entities replaced. EntityGrowth and WithEntitiesExpanded both fill an entity table from the
 * DOCTYPE first, then walk text after it: the first through Expansion, which only adds up sizes,
 * the second through Expander, which builds the text. Both classes remember finished entities by
 * name and keep the names in progress in open_, so a cycle is noticed on its second visit.
 * CountMarkup scans tags and text runs without expanding anything.
 */
#include "providers/svg/SvgScreening.h"

#include <cctype>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "providers/svg/SvgProlog.h"

namespace gp {
using namespace svg;
namespace {

// Sizes of text with its entity references replaced, saturating at a cap.
class Expansion {
 public:
  Expansion(const EntityTable& entities, std::uint64_t cap) : entities_(entities), cap_(cap) {}

  // For 1&a;2 with a declared as xyz: one byte before the reference plus three gives 4, counted
  // moves to index 4, and the last byte makes 5. References to undeclared names stay counted as
  // plain text.
  std::uint64_t Of(std::string_view text, int depth = 0) {
    std::uint64_t size = 0;
    std::size_t counted = 0;  // text before this is in size
    for (auto amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
      std::size_t end = amp + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      if (end == text.size() || text[end] != ';') continue;
      const auto entity = entities_.find(text.substr(amp + 1, end - amp - 1));
      if (entity == entities_.end()) continue;
      size = Add(Add(size, amp - counted), OfEntity(entity->first, entity->second, depth + 1));
      counted = end + 1;
      if (size >= cap_) return cap_;
    }
    return Add(size, text.size() - counted);
  }

 private:
  // libxml2 gives up on deeper nesting too; it also keeps our recursion shallow.
  static constexpr int kMaxDepth = 40;

  // Capping each sum keeps deeply nested entities from wrapping 64 bits; once cap_ is reached it
  // carries through to the outermost result.
  std::uint64_t Add(std::uint64_t a, std::uint64_t b) const { return std::min(cap_, a + b); }

  std::uint64_t OfEntity(std::string_view name, std::string_view value, int depth) {
    if (const auto known = sizes_.find(name); known != sizes_.end()) return known->second;
    if (depth > kMaxDepth || !open_.insert(name).second) return cap_;  // too deep, or never ends
    const std::uint64_t size = Of(value, depth);
    open_.erase(name);
    sizes_.emplace(name, size);
    return size;
  }

  const EntityTable& entities_;
  const std::uint64_t cap_;
  std::unordered_map<std::string_view, std::uint64_t> sizes_;
  std::unordered_set<std::string_view> open_;
};

}  // namespace

std::uint64_t EntityGrowth(std::span<const std::uint8_t> document, std::uint64_t cap) {
  Cursor in(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  EntityTable entities;
  if (!ReadProlog(in, entities) || entities.empty()) return 0;
  const std::string_view body = in.Rest();
  // The cap is on growth, so the body's own size is added: 1000 bytes with a cap of 500 saturate
  // at 1500, a growth of 500.
  const std::uint64_t expanded = Expansion(entities, body.size() + cap).Of(body);
  // Values shorter than their references can shrink the text, and the unsigned difference would
  // then wrap.
  return expanded > body.size() ? expanded - body.size() : 0;
}

MarkupCounts CountMarkup(std::span<const std::uint8_t> document) {
  Cursor in(std::string_view(reinterpret_cast<const char*>(document.data()), document.size()));
  MarkupCounts counts;
  int textDepth = 0;  // only character data inside <text> is laid out
  const auto countRun = [&](std::string_view run) {
    if (textDepth == 0) return;
    std::uint64_t length = 0;
    for (const char c : run) length += !IsSpace(c);
    // The division is whole: a run of 1024 costs 1024 + 2048 = 3072, one of 20 just 20, as 400 /
    // 512 is 0.
    counts.textCost += length + length * length / 512;
  };
  while (!in.AtEnd()) {
    const std::string_view rest = in.Rest();
    const auto open = rest.find('<');
    countRun(rest.substr(0, open));
    if (open == std::string_view::npos) break;
    in.Skip(open);
    if (in.StartsWith("<!--")) {
      in.SkipPast("-->");
    } else if (in.StartsWith("<![CDATA[")) {
      in.Skip(9);
      const std::string_view data = in.Rest();
      countRun(data.substr(0, data.find("]]>")));
      in.SkipPast("]]>");
    } else if (in.StartsWith("<!") || in.StartsWith("<?")) {
      // A DOCTYPE's subset is skipped as a whole: its literals may hold '<' and '>'.
      EntityTable ignored;
      in.Skip(2);
      if (SkipDoctype(in, ignored) != Doctype::kComplete) break;
    } else {
      const Tag tag = ReadTag(in);
      const bool isText = tag.Local() == "text";
      if (!tag.closing) ++counts.elements;
      // A stray closing tag must not take the depth below zero, or countRun would count text
      // outside any text element.
      if (isText && tag.closing && textDepth > 0) --textDepth;
      if (isText && !tag.closing && !tag.selfClosing) ++textDepth;
    }
  }
  return counts;
}

bool DeclaresEmptySize(const SvgRootTag& root) {
  const auto nonPositive = [](std::string_view value) {
    while (!value.empty() && IsSpace(value.front())) value.remove_prefix(1);
    // from_chars takes a minus sign but no plus. It stops at the unit, so -5px reads as -5; an
    // empty or non-numeric value is an error and gives false.
    if (value.starts_with('+')) value.remove_prefix(1);
    double number = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
    return error == std::errc() && end != value.data() && number <= 0;
  };
  return nonPositive(root.width) || nonPositive(root.height);
}

namespace {

bool IsPredefinedEntity(std::string_view name) {
  return name == "amp" || name == "lt" || name == "gt" || name == "quot" || name == "apos";
}

// Copies text with references to declared entities replaced by their values. Each entity is
// expanded once (a chain of empty ones would otherwise cost exponential time); false when the
// output would pass cap or an entity refers to itself.
class Expander {
 public:
  Expander(const EntityTable& entities, std::size_t cap) : entities_(entities), cap_(cap) {}

  bool Into(std::string_view text, std::string& out, int depth = 0) {
    std::size_t copied = 0;
    for (auto amp = text.find('&'); amp != std::string_view::npos; amp = text.find('&', amp + 1)) {
      std::size_t end = amp + 1;
      while (end < text.size() && IsNameChar(text[end])) ++end;
      if (end == text.size() || text[end] != ';') continue;
      const std::string_view name = text.substr(amp + 1, end - amp - 1);
      const auto entity = entities_.find(name);
      // Predefined names stay as references even when declared: replacing &lt; would put a bare <
      // into the markup.
      if (entity == entities_.end() || IsPredefinedEntity(name)) continue;
      const std::string* value = Expanded(entity->first, entity->second, depth + 1);
      if (value == nullptr) return false;
      out.append(text.substr(copied, amp - copied));
      // Tested before the append, so a value that does not fit is not copied. At the top level out
      // already holds the text before the DOCTYPE, which counts as well.
      if (out.size() + value->size() > cap_) return false;
      out.append(*value);
      copied = end + 1;
    }
    out.append(text.substr(copied));
    return out.size() <= cap_;
  }

 private:
  const std::string* Expanded(std::string_view name, std::string_view value, int depth) {
    if (const auto known = done_.find(name); known != done_.end()) return &known->second;
    if (depth > 40 || !open_.insert(name).second) return nullptr;
    std::string expanded;
    if (!Into(value, expanded, depth)) return nullptr;
    open_.erase(name);
    // The pointer stays good while more entities are added, as unordered_map does not move its
    // elements on a rehash.
    return &done_.emplace(name, std::move(expanded)).first->second;
  }

  const EntityTable& entities_;
  const std::size_t cap_;
  std::unordered_map<std::string_view, std::string> done_;
  std::unordered_set<std::string_view> open_;
};

}  // namespace

std::optional<std::string> WithEntitiesExpanded(std::span<const std::uint8_t> document, std::size_t cap) {
  const std::string_view text(reinterpret_cast<const char*>(document.data()), document.size());
  Cursor in(text);
  if (in.StartsWith("\xEF\xBB\xBF")) in.Skip(3);
  // The DOCTYPE comes after the declaration, processing instructions and comments, if at all.
  for (;;) {
    in.SkipSpace();
    if (in.StartsWith("<?")) {
      in.SkipPast("?>");
    } else if (in.StartsWith("<!--")) {
      in.SkipPast("-->");
    } else {
      break;
    }
  }
  if (!in.StartsWith("<!DOCTYPE")) return std::string(text);
  const std::size_t doctype = text.size() - in.Rest().size();
  in.Skip(9);
  EntityTable entities;
  if (SkipDoctype(in, entities) != Doctype::kComplete) return std::nullopt;
  // A byte order mark, declaration and comments before the DOCTYPE are kept; in now stands just
  // past its closing '>', so only the DOCTYPE drops out.
  std::string out(text.substr(0, doctype));
  if (!Expander(entities, cap).Into(in.Rest(), out)) return std::nullopt;
  return out;
}

}  // namespace gp
