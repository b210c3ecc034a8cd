#include "providers/svg/SvgSniff.h"

#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "providers/svg/SvgEncoding.h"
#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgGzip.h"
#include "providers/svg/SvgProlog.h"

namespace gp {
namespace svg {
namespace {

// At "<!ENTITY": records an internal general entity and moves past its value. Parameter and
// external entities are left for the caller's scan (librsvg loads no external ones).
void ReadEntityDeclaration(Cursor& in, EntityTable& entities) {
  in.Skip(8);
  in.SkipSpace();
  if (in.Peek() == '%') return;
  const std::string_view name = in.Name();
  in.SkipSpace();
  if (name.empty() || (in.Peek() != '"' && in.Peek() != '\'')) return;
  if (const auto value = in.Quoted()) entities.try_emplace(name, *value);
}

}  // namespace

// From just after "<!DOCTYPE" to just past its closing '>'. Quoted literals and comments may
// hold '>' and ']' of their own, so they are skipped whole.
Doctype SkipDoctype(Cursor& in, EntityTable& entities) {
  bool inSubset = false;
  while (!in.AtEnd()) {
    const char c = in.Peek();
    if (inSubset && in.StartsWith("<!ENTITY")) {
      ReadEntityDeclaration(in, entities);
    } else if (c == '"' || c == '\'') {
      if (!in.SkipQuoted()) return Doctype::kCutOff;
    } else if (inSubset && in.StartsWith("<!--")) {
      if (!in.SkipPast("-->")) return Doctype::kCutOff;
    } else if (inSubset && in.StartsWith("<?")) {
      if (!in.SkipPast("?>")) return Doctype::kCutOff;
    } else if (c == '[') {
      if (inSubset) return Doctype::kMalformed;
      inSubset = true;
      in.Skip(1);
    } else if (c == ']') {
      inSubset = false;
      in.Skip(1);
    } else if (c == '>' && !inSubset) {
      in.Skip(1);
      return Doctype::kComplete;
    } else {
      in.Skip(1);
    }
  }
  return Doctype::kCutOff;
}

// The size attributes of the root start tag at tagStart (unprefixed: a prefixed width is
// another namespace's), as far as the text reaches.
SvgRootTag ReadRootAttributes(Cursor tagStart) {
  SvgRootTag root;
  const Tag tag = ReadTag(tagStart);
  for (const Attribute& attribute : tag.attributes) {
    if (attribute.name == "width") root.width = attribute.value;
    if (attribute.name == "height") root.height = attribute.value;
  }
  return root;
}

// Moves through the prolog to the root start tag and reads it.
std::optional<SvgRootTag> ReadProlog(Cursor& in, EntityTable& entities, bool* cutOff) {
  const auto ranOut = [cutOff] {
    if (cutOff != nullptr) *cutOff = true;
    return std::nullopt;
  };
  if (in.StartsWith("\xEF\xBB\xBF")) in.Skip(3);
  for (;;) {
    in.SkipSpace();
    // The text ends where the next piece of markup could still be anything.
    const std::string_view rest = in.Rest();
    if (rest.empty() || std::string_view("<!DOCTYPE").starts_with(rest) || std::string_view("<!--").starts_with(rest)) {
      return ranOut();
    }
    if (in.StartsWith("<?")) {
      if (!in.SkipPast("?>")) return ranOut();
    } else if (in.StartsWith("<!--")) {
      if (!in.SkipPast("-->")) return ranOut();
    } else if (in.StartsWith("<!DOCTYPE")) {
      in.Skip(9);
      in.SkipSpace();
      const bool namesSvg = LocalName(in.Name()) == "svg";
      switch (SkipDoctype(in, entities)) {
        case Doctype::kComplete: break;
        case Doctype::kCutOff: return namesSvg ? std::optional<SvgRootTag>(SvgRootTag{}) : ranOut();
        case Doctype::kMalformed: return std::nullopt;
      }
    } else if (in.Peek() == '<') {
      const Cursor tagStart = in;
      in.Skip(1);
      const std::string_view name = in.Name();
      // "<sv" or "<svg:" may still become the root; "<svg" is read as it (as before).
      if (in.AtEnd() && LocalName(name) != "svg" && std::string_view("svg").starts_with(LocalName(name))) {
        return ranOut();
      }
      if (LocalName(name) != "svg") return std::nullopt;
      const char next = in.Peek();
      if (!in.AtEnd() && !IsSpace(next) && next != '>' && next != '/') return std::nullopt;
      return ReadRootAttributes(tagStart);
    } else {
      return std::nullopt;
    }
  }
}

}  // namespace svg

std::optional<SvgRootTag> FindSvgRoot(std::span<const std::uint8_t> bytes) {
  svg::Cursor in(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  svg::EntityTable entities;
  return svg::ReadProlog(in, entities);
}

namespace {

SvgHead ClassifyText(std::span<const std::uint8_t> bytes) {
  svg::Cursor in(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  svg::EntityTable entities;
  bool cutOff = false;
  if (svg::ReadProlog(in, entities, &cutOff)) return SvgHead::kSvg;
  return cutOff ? SvgHead::kCutOff : SvgHead::kNotSvg;
}

SvgHead ClassifyUncompressed(std::span<const std::uint8_t> bytes) {
  if (!IsUtf16(bytes)) return ClassifyText(bytes);
  // Each UTF-16 unit becomes at most three bytes of UTF-8.
  const auto utf8 = Utf16AsUtf8(bytes, bytes.size() * 2);
  if (!utf8) return SvgHead::kNotSvg;
  return ClassifyText({reinterpret_cast<const std::uint8_t*>(utf8->data()), utf8->size()});
}

}  // namespace

SvgHead ClassifySvgHead(std::span<const std::uint8_t> head) {
  if (!IsGzip(head)) return ClassifyUncompressed(head);
  std::vector<std::uint8_t> text;
  const Inflated inflated = Gunzip(head, kMaxSniffedText, text);
  if (inflated == Inflated::kCorrupt) return SvgHead::kNotSvg;
  const SvgHead found = ClassifyUncompressed(text);
  // More of the compressed stream can only help while the stream, not our cap, ended the text.
  if (found == SvgHead::kCutOff && inflated != Inflated::kTruncated) return SvgHead::kNotSvg;
  return found;
}

bool IsGzip(std::span<const std::uint8_t> bytes) {
  // Magic plus the only compression method gzip defines (deflate).
  return bytes.size() >= 3 && bytes[0] == 0x1F && bytes[1] == 0x8B && bytes[2] == 8;
}

bool LooksLikeSvg(std::span<const std::uint8_t> head) { return ClassifySvgHead(head) == SvgHead::kSvg; }

bool SvgNeedsLongerHead(std::span<const std::uint8_t> head) { return ClassifySvgHead(head) == SvgHead::kCutOff; }

}  // namespace gp
