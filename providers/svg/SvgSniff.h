// Telling SVG text from other files by its first bytes, without an XML parser. Built into the
// registry: the recogniser (LooksLikeSvg, SvgFamily.h) uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace gp {

// What the root start tag says about the size, as far as the bytes reach.
struct SvgRootTag {
  std::string width;  // attribute values as written; empty when absent or cut off
  std::string height;
};

// Finds an <svg> root element (any namespace prefix) after an optional UTF-8 byte order
// mark, whitespace, XML declaration, processing instructions, comments and a DOCTYPE.
// Text that ends inside the internal subset of a DOCTYPE naming svg also counts: entity
// declarations can push the root beyond the bytes we sniff.
std::optional<SvgRootTag> FindSvgRoot(std::span<const std::uint8_t> text);

bool IsGzip(std::span<const std::uint8_t> bytes);

// What a head says, looked at as the recogniser does: in what svgz inflates to (at most
// kMaxSniffedText of it), in UTF-16 turned into UTF-8, after a byte order mark and the prolog.
// kCutOff when the head ends in the prolog (white space, comments, a DOCTYPE not naming svg):
// more of the file could still show the root.
enum class SvgHead { kSvg, kNotSvg, kCutOff };
SvgHead ClassifySvgHead(std::span<const std::uint8_t> head);

inline constexpr std::size_t kMaxSniffedText = 64 * 1024;

}  // namespace gp
