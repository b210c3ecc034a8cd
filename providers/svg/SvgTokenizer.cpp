/*
 * Reads one tag in a single forward pass: a fault clears wellFormed for good, yet reading goes on
 * to '>' or the end of the text. Names and values are views into that text, which must outlive the
 * Tag.
 */
#include "providers/svg/SvgTokenizer.h"

namespace gp::svg {

Tag ReadTag(Cursor& in) {
  Tag tag;
  in.Skip(1);
  tag.closing = in.Peek() == '/';
  if (tag.closing) in.Skip(1);
  tag.name = in.Name();
  if (tag.name.empty()) tag.wellFormed = false;
  bool spaced = true;  // XML wants white space before each attribute
  for (;;) {
    if (!in.AtEnd() && IsSpace(in.Peek())) {
      in.SkipSpace();
      spaced = true;
    }
    if (in.AtEnd()) {
      tag.wellFormed = false;
      return tag;
    }
    if (in.Peek() == '>') {
      in.Skip(1);
      return tag;
    }
    if (in.StartsWith("/>")) {
      tag.selfClosing = !tag.closing;
      tag.wellFormed = tag.wellFormed && !tag.closing;
      in.Skip(2);
      return tag;
    }
    const std::string_view name = in.Name();
    if (name.empty()) {
      tag.wellFormed = false;
      // Without this step the loop would stay on the same character forever.
      in.Skip(1);
      continue;
    }
    if (!spaced || tag.closing) tag.wellFormed = false;
    spaced = false;
    in.SkipSpace();
    if (in.Peek() != '=') {
      tag.wellFormed = false;
      // In a b="1" the bare a is dropped and b is read next.
      continue;
    }
    in.Skip(1);
    in.SkipSpace();
    if (in.Peek() != '"' && in.Peek() != '\'') {
      tag.wellFormed = false;
      continue;
    }
    const std::optional<std::string_view> value = in.Quoted();
    if (!value) {
      tag.wellFormed = false;  // the text ends inside the value
      return tag;
    }
    if (value->find('<') != std::string_view::npos) tag.wellFormed = false;
    // Repeated names are all kept; Tag::Value returns the first.
    tag.attributes.push_back({name, *value});
  }
}

}  // namespace gp::svg
