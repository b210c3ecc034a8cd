// Helpers shared by the provider tests: running one provider on a file as the registry does,
// reading pixels, and a reference decode by ImageMagick to compare against
// (ImageMagickReference.h).
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/Registry.h"
#include "providers/core/ThumbnailProvider.h"
#include "tests/support/ImageMagickReference.h"
#include "tests/support/TestData.h"

namespace gp::test {

struct Rendered {
  Verdict verdict = Verdict::kNotMine;
  Picture picture;
};

// Whether the harness asks the provider's recogniser first, as the registry does, or hands the
// file over regardless (to see how a provider copes with what it would never be given).
enum class Recognition { kAsk, kSkip };

// Runs one provider on a file the way the registry runs each: opened and described by the
// registry's own functions, recognised by its head, rendered through the registry's guard. A
// file the registry hands to no provider (empty) is nobody's, unless the recogniser is skipped.
inline Rendered RenderWith(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box,
                           Recognition recognition = Recognition::kAsk) {
  Rendered result;
  const UniqueFd fd = OpenForThumbnail(path.string());
  if (!fd) {
    ADD_FAILURE() << "cannot open " << path;
    result.verdict = Verdict::kBroken;
    return result;
  }
  std::string failure;
  std::optional<SourceFile> file = DescribeOpenedFile(fd.get(), path.string(), failure);
  if (!file && recognition == Recognition::kAsk) return result;
  if (!file) file.emplace(path.string(), fd.get(), std::filesystem::file_size(path), std::vector<std::uint8_t>{});
  if (recognition == Recognition::kAsk && !provider.Recognizes(file->Head())) return result;
  result.verdict = RenderGuarded(provider, *file, box, result.picture);
  return result;
}

// The raster families' tests hand files over unasked.
inline Verdict RenderFile(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box, Picture& out) {
  Rendered result = RenderWith(provider, path, box, Recognition::kSkip);
  out = std::move(result.picture);
  return result.verdict;
}

inline std::vector<std::uint8_t> HeadOf(const std::string& bytes) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(bytes.size(), 4096))};
}

struct Pixel {
  int r = 0, g = 0, b = 0, a = 0;
};
inline Pixel PixelAt(const Picture& picture, int x, int y) {
  const std::uint8_t* p = picture.Row(y) + static_cast<std::size_t>(x) * 4;
  return {p[2], p[1], p[0], p[3]};
}

// The mean difference (0..255, over red, green and blue) between a picture and ImageMagick's
// decode of file, converted to sRGB with options applied first ("-rotate 90") and resized to the
// picture's size; 255 when ImageMagick cannot read the file.
inline double MeanDifferenceFromImageMagick(const Picture& pic, const std::filesystem::path& file,
                                            const std::string& options = "") {
  const auto resized = ScratchDir() / "reference-resized.png";
  if (Run("convert '" + file.string() + "[0]' -colorspace sRGB " + options + " -resize " + std::to_string(pic.width) +
          "x" + std::to_string(pic.height) + "! '" + resized.string() + "' 2>/dev/null") != 0)
    return 255;
  const Reference ref = DecodeWithImageMagick(resized);
  if (ref.width != pic.width || ref.height != pic.height) return 255;
  double sum = 0;
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      const Pixel p = PixelAt(pic, x, y);
      const auto r = ref.At(x, y);
      sum += std::abs(p.r - r[0] * 255) + std::abs(p.g - r[1] * 255) + std::abs(p.b - r[2] * 255);
    }
  return sum / (3.0 * pic.width * pic.height);
}

// The mean colour of the pixels in [x0, x1) x [y0, y1), given as fractions of the picture.
struct Colour {
  double r = 0, g = 0, b = 0;
};
inline Colour MeanColour(const Picture& picture, double x0 = 0, double y0 = 0, double x1 = 1, double y1 = 1) {
  const int left = static_cast<int>(x0 * picture.width), right = static_cast<int>(x1 * picture.width);
  const int top = static_cast<int>(y0 * picture.height), bottom = static_cast<int>(y1 * picture.height);
  Colour sum;
  int count = 0;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const Pixel p = PixelAt(picture, x, y);
      sum.r += p.r;
      sum.g += p.g;
      sum.b += p.b;
      ++count;
    }
  }
  if (count == 0) return sum;
  return {sum.r / count, sum.g / count, sum.b / count};
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace gp::test
