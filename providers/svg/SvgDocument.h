// The document as our screening and librsvg read it, and the files beside it that drawing it
// reads. Built into the registry as well as the module: the shell names those files from the
// document itself before any decoder runs, and grants a confined worker exactly those.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gp {

// Real drawings stay far below these; beyond them parsing alone would take seconds.
inline constexpr std::uint64_t kMaxSvgFileBytes = 64u << 20;
inline constexpr std::size_t kMaxSvgXmlBytes = 64u << 20;
// Entities in real drawings stand for namespaces and styles. librsvg expands them itself,
// beyond libxml2's checks, so a few references to a large one would cost gigabytes.
inline constexpr std::uint64_t kMaxSvgEntityGrowth = 4u << 20;

// The whole file, inflated when it is svgz, in UTF-8 (librsvg is handed what we screened,
// never the UTF-16). False, with the reason in failure, when it cannot be had within the limits.
bool ReadSvgDocument(int fd, std::vector<std::uint8_t>& bytes, std::string& failure);

}  // namespace gp
