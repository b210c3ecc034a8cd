// The variants of a small format, each made from one source picture by a tool (ImageMagick,
// Pillow, FFmpeg, Python's zipfile) or by a writer in the test, and compared with an independent
// full decode (another tool's, or the source itself) shrunk to the size our provider gives:
// within 6/255 mean of it, laid on white (CornerFixtures.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "tests/support/CornerFixtures.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {

// The test pattern, with alpha falling across its lower half when withAlpha, as 8-bit RGBA.
inline FullImage VariantSource(int width, int height, bool withAlpha) {
  FullImage image = TestPattern(width, height);
  if (withAlpha)
    for (int y = height / 2; y < height; ++y)
      for (int x = 0; x < width; ++x) image.At(x, y)[3] = 1.0 - 0.8 * x / width;
  for (double& v : image.rgba) v = std::round(v * 255) / 255;
  return image;
}

inline std::vector<std::uint8_t> Rgba8(const FullImage& image) {
  std::vector<std::uint8_t> rgba(image.rgba.size());
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(std::lround(image.rgba[i] * 255));
  return rgba;
}

inline std::filesystem::path WriteSourcePng(const FullImage& image, const std::string& name) {
  const auto path = ScratchDir() / (name + "-source.png");
  const std::vector<std::uint8_t> rgba = Rgba8(image);
  EXPECT_TRUE(
      WritePng(path.string(), image.width, image.height, true, rgba.data(), static_cast<std::size_t>(image.width) * 4));
  return path;
}

// A raw 8-bit RGBA dump of width x height as a FullImage; width 0 when it does not fit.
inline FullImage FromRawRgba8(const std::filesystem::path& raw, int width, int height) {
  const std::string bytes = ReadFileBytes(raw);
  FullImage image = BlankImage(width, height);
  if (width == 0 || bytes.size() != image.rgba.size()) return {};
  for (std::size_t i = 0; i < bytes.size(); ++i) image.rgba[i] = static_cast<std::uint8_t>(bytes[i]) / 255.0;
  return image;
}

// Pillow's decode of the file, as RGBA.
inline FullImage PillowDecode(const std::filesystem::path& path) {
  const auto raw = ScratchDir() / "pillow.rgba";
  const auto size = ScratchDir() / "pillow.size";
  const std::string script =
      "import sys; from PIL import Image; im = Image.open(sys.argv[1]); im = im.convert(\"RGBA\"); "
      "open(sys.argv[2], \"wb\").write(im.tobytes()); open(sys.argv[3], \"w\").write(\"%d %d\" % im.size)";
  if (Run("/usr/bin/python3 -c '" + script + "' " + Quoted(path) + " " + Quoted(raw) + " " + Quoted(size) +
          " 2>/dev/null") != 0)
    return {};
  int width = 0, height = 0;
  std::ifstream(size) >> width >> height;
  return FromRawRgba8(raw, width, height);
}

// FFmpeg's decode of the file's first picture, as RGBA.
inline FullImage FfmpegDecode(const std::filesystem::path& path, int width, int height) {
  const auto raw = ScratchDir() / "ffmpeg.rgba";
  if (Run("ffmpeg -v error -y -i " + Quoted(path) + " -frames:v 1 -f rawvideo -pix_fmt rgba " + Quoted(raw)) != 0)
    return {};
  return FromRawRgba8(raw, width, height);
}

// ImageMagick's decode turned by the file's orientation (its TGA reader leaves the rows as
// stored and says where their origin is).
inline FullImage ImageMagickOrientedDecode(const std::filesystem::path& path) {
  const auto oriented = ScratchDir() / "oriented.png";
  if (Run("convert " + Quoted(path) + "[0] -auto-orient " + Quoted(oriented) + " 2>/dev/null") != 0) return {};
  return ImageMagickDecode(oriented);
}

enum class Decoder { kImageMagick, kImageMagickOriented, kPillow, kFfmpeg, kSource };

struct VariantCase {
  const char* name;
  std::string command;  // {in} (the source PNG) and {out} are replaced by paths
  const char* extension;
  Decoder reference;
  bool withAlpha = true;
  friend void PrintTo(const VariantCase& c, std::ostream* os) { *os << c.name; }
};

inline FullImage ReferenceDecode(const VariantCase& c, const std::filesystem::path& file, const FullImage& source) {
  switch (c.reference) {
    case Decoder::kImageMagick: return ImageMagickDecode(file);
    case Decoder::kImageMagickOriented: return ImageMagickOrientedDecode(file);
    case Decoder::kPillow: return PillowDecode(file);
    case Decoder::kFfmpeg: return FfmpegDecode(file, source.width, source.height);
    case Decoder::kSource: return source;
  }
  return {};
}

// The variant made from a 300x200 source, rendered into a 96 box and into one it fits whole.
inline void ExpectVariantClose(const ThumbnailProvider& provider, const VariantCase& c) {
  const FullImage source = VariantSource(300, 200, c.withAlpha);
  const auto in = WriteSourcePng(source, c.name);
  const auto out = ScratchDir() / (std::string(c.name) + c.extension);
  ASSERT_EQ(Run(FillPaths(c.command, in, out)), 0) << c.command;
  const FullImage reference = ReferenceDecode(c, out, source);
  ASSERT_GT(reference.width, 0) << "the reference decoder failed";
  ASSERT_TRUE(provider.Recognizes(HeadOf(ReadFileBytes(out))));
  for (const Box box : {Box{96, 96}, Box{400, 400}}) {
    SCOPED_TRACE(box.width);
    ExpectCloseAtFittedSize(provider, out, box, reference, 6.0);
  }
}

}  // namespace gp::test
