// Inflating compressed SVG (svgz) with a cap on the output, so a small file cannot turn into
// gigabytes of XML.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gp {

enum class Inflated {
  kComplete,   // the gzip stream ended
  kTruncated,  // the input ended first (a prefix, or a cut-off file)
  kFull,       // maxBytes came out before the stream ended
  kCorrupt,
};

// Replaces out with what the gzip stream in decodes to, at most maxBytes.
Inflated Gunzip(std::span<const std::uint8_t> in, std::size_t maxBytes, std::vector<std::uint8_t>& out);

}  // namespace gp
