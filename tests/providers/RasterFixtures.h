// Helpers shared by the raster provider tests: running one provider on a file, reading pixels,
// and a reference decode by ImageMagick to compare against.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "platform/posix/UniqueFd.h"
#include "tests/support/TestData.h"

namespace gp::test {

// Opens the file as the registry does and hands it to one provider.
inline Verdict RenderFile(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box,
                          Picture& out) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Verdict::kBroken;
  struct stat info {};
  ::fstat(fd.get(), &info);
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  const SourceFile file(path.string(), fd.get(), static_cast<std::uint64_t>(info.st_size), head);
  return provider.Render(file, box, out);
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

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A picture decoded by ImageMagick at full size as straight 16-bit RGBA, with no colour
// management, so it gives the values stored in the file.
struct Reference {
  int width = 0, height = 0;
  std::vector<std::uint16_t> rgba;
  // Samples in 0..1.
  std::array<double, 4> At(int x, int y) const {
    const std::uint16_t* p = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
    return {p[0] / 65535.0, p[1] / 65535.0, p[2] / 65535.0, p[3] / 65535.0};
  }
};
inline Reference DecodeWithImageMagick(const std::filesystem::path& path) {
  Reference ref;
  const auto size = ScratchDir() / "reference.size";
  const auto raw = ScratchDir() / "reference.rgba";
  const std::string quoted = "'" + path.string() + "[0]'";
  if (Run("identify -format '%w %h' " + quoted + " > '" + size.string() + "' 2>/dev/null") != 0) return ref;
  // "-set colorspace sRGB" stops ImageMagick turning grey files it takes for linear (gAMA
  // 1.0) into sRGB on output.
  if (Run("convert " + quoted + " -set colorspace sRGB -depth 16 -endian LSB 'rgba:" + raw.string() +
          "' 2>/dev/null") != 0)
    return ref;
  std::ifstream(size) >> ref.width >> ref.height;
  const std::string bytes = ReadFileBytes(raw);
  ref.rgba.resize(bytes.size() / 2);
  std::memcpy(ref.rgba.data(), bytes.data(), ref.rgba.size() * 2);  // this is a little-endian host
  if (ref.rgba.size() != static_cast<std::size_t>(ref.width) * ref.height * 4) ref = {};
  return ref;
}

}  // namespace gp::test
