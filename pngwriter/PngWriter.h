// Writes 8-bit RGB or RGBA pixels as PNG (the command-line tool's output, cache entries, test
// fixtures).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pngwriter/RowFilters.h"

namespace gp {

// How the pixels are stored. The defaults are the writer's choice (bench/PngEncodeBench.cpp
// measures the others); level is ISA-L's deflate level, 0 to 3.
struct PngEncoding {
  FilterChoice filter = FilterChoice::kSub;
  int level = 1;
};

// Keyword and text of tEXt chunks (such as a thumbnail's Thumb::URI), written ahead of the image
// data: keywords of 1 to 79 bytes, neither holding a NUL.
using PngTexts = std::vector<std::pair<std::string, std::string>>;

// Rows are top first, stride bytes apart, 3 (withAlpha false) or 4 bytes a pixel in the order
// red, green, blue(, alpha straight). Returns the whole file, or nothing if the picture or a
// text cannot be encoded.
std::vector<std::uint8_t> EncodePng(int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
                                    std::size_t stride, const PngEncoding& encoding = {}, const PngTexts& texts = {});

// Rows handed over one at a time, top first, each as above: a row must stay readable until the
// next one is asked for (the filters read the row above). Null ends the picture as unwritable.
using PngRows = std::function<const std::uint8_t*(int y)>;

// The same written to a file. Returns false if the file cannot be written.
bool WritePng(const std::string& path, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows,
              std::size_t stride);
// The same into a descriptor the caller owns and closes (such as a temporary file).
bool WritePng(int fd, int width, int height, bool withAlpha, const std::uint8_t* rgbaOrRgbRows, std::size_t stride,
              const PngTexts& texts = {});
bool WritePng(int fd, int width, int height, bool withAlpha, const PngRows& rows, const PngTexts& texts = {});

}  // namespace gp
