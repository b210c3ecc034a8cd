// The quadrant picture every raster family is checked with: written as PNG, converted by
// ImageMagick or FFmpeg into each format and encoding, and read back quadrant by quadrant. One
// table of encodings serves the families' own tests and the tests that compare families.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pngwriter/PngWriter.h"
#include "providers/bmp/BmpFamily.h"
#include "providers/dds/DdsFamily.h"
#include "providers/gif/GifFamily.h"
#include "providers/heif/HeifFamily.h"
#include "providers/jp2/Jp2Family.h"
#include "providers/jxl/JxlFamily.h"
#include "providers/openraster/OpenrasterFamily.h"
#include "providers/pcx/PcxFamily.h"
#include "providers/pnm/PnmFamily.h"
#include "providers/psd/PsdFamily.h"
#include "providers/qoi/QoiFamily.h"
#include "providers/tga/TgaFamily.h"
#include "providers/tiff/TiffFamily.h"
#include "providers/webp/WebpFamily.h"
#include "tests/support/ProviderHarness.h"

namespace gp::test {

// Single quotes keep spaces and shell characters in a path literal, so it reaches the tool as one
// word.
inline std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Red, green and blue quadrants; the fourth is transparent, or white when opaque.
inline std::filesystem::path QuadrantPng(int width, int height, bool opaque) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Integer halves put the spare column or row of an odd size on the right or bottom: at width
      // 5 the split is at 2, so columns 0 and 1 are left and 2 to 4 are right.
      const bool right = x >= width / 2, bottom = y >= height / 2;
      // The starting value is the bottom right quadrant; the three tests below replace it
      // elsewhere. When transparent it is white with alpha 0, not black, which ExpectQuadrants
      // accepts because it compares no colour there.
      std::array<std::uint8_t, 4> c = {255, 255, 255, static_cast<std::uint8_t>(opaque ? 255 : 0)};
      if (!right && !bottom) c = {255, 0, 0, 255};
      if (right && !bottom) c = {0, 255, 0, 255};
      if (!right && bottom) c = {0, 0, 255, 255};
      // Rows are packed without padding, four bytes a pixel: at width 60, pixel (2, 1) starts at
      // byte (1 * 60 + 2) * 4 = 248.
      std::copy(c.begin(), c.end(), rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  // Size and opacity are both in the name, so different sources never share a file; a repeated
  // call writes the same picture again.
  const auto path = ScratchDir() / ("quadrants-" + std::to_string(width) + "x" + std::to_string(height) +
                                    (opaque ? "-opaque" : "") + ".png");
  // EXPECT rather than ASSERT, because ASSERT returns from a void function only. A failed write is
  // recorded and the path is still returned.
  EXPECT_TRUE(WritePng(path.string(), width, height, true, rgba.data(), static_cast<std::size_t>(width) * 4));
  return path;
}

// The member order is also the order of the braces when a test lists its expected colours.
struct Quadrants {
  Pixel topLeft, topRight, bottomLeft, bottomRight;
};
inline constexpr Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255}, kWhite{255, 255, 255, 255},
    kClear{0, 0, 0, 0};

// Quadrant centres against the expected colours; colour is not compared where alpha is 0.
inline void ExpectQuadrants(const Picture& pic, const Quadrants& e, int tolerance) {
  const int w = pic.width, h = pic.height;
  // Probing at the quarter points stays as far as possible from the borders, where scaling or a
  // lossy codec mixes neighbouring colours. A 60x40 picture splits at x 30 and y 20 and is read at
  // (15, 10), (45, 10), (15, 30) and (45, 30).
  const std::pair<Pixel, Pixel> probes[] = {{PixelAt(pic, w / 4, h / 4), e.topLeft},
                                            {PixelAt(pic, 3 * w / 4, h / 4), e.topRight},
                                            {PixelAt(pic, w / 4, 3 * h / 4), e.bottomLeft},
                                            {PixelAt(pic, 3 * w / 4, 3 * h / 4), e.bottomRight}};
  const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i) {
    const auto& [got, want] = probes[i];
    // Adds the quadrant's name to a failure, which would otherwise give only the channel and its
    // two values.
    SCOPED_TRACE(names[i]);
    EXPECT_NEAR(got.a, want.a, tolerance);
    // Alpha has been checked by now. Encoders and decoders may keep, clear or change the colour
    // under full transparency, so comparing it would fail correct pictures.
    if (want.a == 0) continue;
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
  }
}

using Factory = std::unique_ptr<ThumbnailProvider> (*)();

// One row of the AllFormats() table: how to make the file, which provider reads it, and how far
// the result may be from the source colours.
struct FormatCase {
  const char* name;  // names the test case and the fixture file
  // Also serves as the family's key: FormatsOf and HeifUnavailable compare this pointer, so each
  // row of a family must name the same function.
  Factory factory;
  bool opaqueSource;    // formats or encodings without alpha get a white fourth quadrant
  std::string command;  // {in} and {out} are replaced by paths
  // Includes the dot. Where the command gives no format prefix such as BMP3:, convert picks the
  // output format from it.
  const char* extension;
  // Largest difference allowed in each channel, alpha included, on the 0 to 255 scale; 0 demands
  // exact values.
  int tolerance;  // lossy codecs drift
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
  // instead of the object's bytes.
  friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

// Replaces every occurrence, as GifAnimated uses {in} twice. Paths go in already quoted, so a
// template must not quote them again; the shell joins BMP3:'/tmp/x.bmp' into one word. Each search
// restarts at the front, so a path must not contain its own key, or the loop would not end.
inline std::string FillPaths(std::string command, const std::filesystem::path& in, const std::filesystem::path& out) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", Quoted(in)}, {"{out}", Quoted(out)}})
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  return command;
}

// A Krita or OpenRaster file holding the PNG as the given entry, after its stored mimetype.
inline std::string OpenRasterCommand(const std::string& mimetype, const std::string& entry) {
  // The shell passes the whole script, line breaks included, as one single-quoted word, so the
  // Python inside may use double quotes only. {in} and {out} stand outside it and arrive as
  // sys.argv[1] and [2]. A fresh ZipInfo means no compression, which keeps the mimetype stored,
  // and writing it first makes it the first entry. stack.xml is a bare stub; the picture is in the
  // PNG entry.
  return "/usr/bin/python3 -c 'import sys, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[2], \"w\")\n"
         "z.writestr(zipfile.ZipInfo(\"mimetype\"), \"" +
         mimetype +
         "\")\n"
         "z.writestr(\"stack.xml\", \"<image/>\", zipfile.ZIP_DEFLATED)\n"
         "z.write(sys.argv[1], \"" +
         entry + "\", zipfile.ZIP_DEFLATED)' {in} {out}";
}

// Names must be unique, since MakeFormatFixture builds the file name from them. An encoding that
// drops alpha needs opaqueSource true, or the fourth quadrant would be expected clear and come
// back opaque.
inline const std::vector<FormatCase>& AllFormats() {
  // Built on the first call and shared afterwards; FormatsOf relies on that, taking begin() and
  // end() from two separate calls. The resize sizes are quoted because a bare > would redirect
  // output; to convert it means shrink only, so 300x200 becomes 256x171 and 60x40 stays.
  static const std::vector<FormatCase> cases = {
      {"Gif", MakeGifProvider, false, "convert {in} {out}", ".gif", 0},
      {"GifInterlaced", MakeGifProvider, false, "convert {in} -interlace GIF {out}", ".gif", 0},
      {"GifAnimated", MakeGifProvider, false, "convert -delay 10 {in} \\( {in} -negate \\) {out}", ".gif", 0},
      {"WebpLossless", MakeWebpProvider, false, "convert {in} -define webp:lossless=true {out}", ".webp", 0},
      {"WebpLossy", MakeWebpProvider, true, "convert {in} -quality 95 {out}", ".webp", 24},
      {"WebpLossyAlpha", MakeWebpProvider, false, "convert {in} -quality 95 {out}", ".webp", 24},
      {"WebpAnimated", MakeWebpProvider, false,
       "ffmpeg -v error -y -loop 1 -i {in} -frames:v 3 -c:v libwebp_anim -lossless 1 {out}", ".webp", 0},
      {"Bmp24Bit", MakeBmpProvider, true, "convert {in} -alpha off BMP3:{out}", ".bmp", 0},
      {"Bmp32BitAlpha", MakeBmpProvider, false, "convert {in} BMP:{out}", ".bmp", 0},
      {"Bmp8BitPalette", MakeBmpProvider, true, "convert {in} -alpha off -type palette BMP3:{out}", ".bmp", 0},
      {"Bmp4BitPalette", MakeBmpProvider, true, "convert {in} -alpha off -colors 8 -depth 4 -type palette BMP3:{out}",
       ".bmp", 0},
      {"TiffDeflate", MakeTiffProvider, false, "convert {in} -compress zip {out}", ".tif", 0},
      {"TiffLzwTiled", MakeTiffProvider, false, "convert {in} -compress lzw -define tiff:tile-geometry=16x16 {out}",
       ".tif", 0},
      {"TiffJpeg", MakeTiffProvider, true, "convert {in} -alpha off -compress jpeg -quality 95 {out}", ".tif", 24},
      {"TiffBigEndian", MakeTiffProvider, false, "convert {in} -endian MSB {out}", ".tif", 0},
      // ImageMagick 6 writes HEIF without alpha.
      {"Avif", MakeHeifProvider, true, "convert {in} -alpha off -quality 90 {out}", ".avif", 24},
      {"Heic", MakeHeifProvider, true, "convert {in} -alpha off -quality 90 {out}", ".heic", 24},
      {"JxlLossless", MakeJxlProvider, false, "cjxl {in} {out} -d 0 >/dev/null", ".jxl", 0},
      {"JxlLossy", MakeJxlProvider, true, "cjxl {in} {out} -d 1 >/dev/null", ".jxl", 24},
      {"Jp2", MakeJp2Provider, false, "opj_compress -i {in} -o {out} >/dev/null", ".jp2", 0},
      {"J2kLossy", MakeJp2Provider, true, "opj_compress -i {in} -o {out} -r 20 >/dev/null", ".j2k", 24},
      // ImageMagick writes icons up to 256 pixels a side: bitmaps below 256, PNG at 256.
      {"Ico", MakeIcoProvider, false, "convert {in} -resize '256x256>' ICO:{out}", ".ico", 0},
      {"IcoPalette", MakeIcoProvider, true, "convert {in} -resize '256x255>' -alpha off -colors 8 ICO:{out}", ".ico",
       4},
      // ImageMagick's TGA writer stores its rows top first, so it must say so.
      {"Tga", MakeTgaProvider, false, "convert {in} -orient TopLeft {out}", ".tga", 0},
      {"TgaRle", MakeTgaProvider, false, "convert {in} -orient TopLeft -compress RLE {out}", ".tga", 0},
      {"TgaPalette", MakeTgaProvider, true, "convert {in} -orient TopLeft -alpha off -type palette {out}", ".tga", 0},
      {"Qoi", MakeQoiProvider, false, "ffmpeg -v error -y -i {in} -c:v qoi {out}", ".qoi", 0},
      {"Pcx", MakePcxProvider, true, "convert {in} -alpha off {out}", ".pcx", 0},
      {"PcxPalette", MakePcxProvider, true, "convert {in} -alpha off -type palette {out}", ".pcx", 0},
      {"Ppm", MakePnmProvider, true, "convert {in} -alpha off {out}", ".ppm", 0},
      {"PpmPlain", MakePnmProvider, true, "convert {in} -alpha off -compress none {out}", ".ppm", 0},
      {"Pam", MakePnmProvider, false, "convert {in} {out}", ".pam", 0},
      {"Pfm", MakePnmProvider, true, "convert {in} -alpha off {out}", ".pfm", 0},
      {"Dds", MakeDdsProvider, false, "convert {in} -define dds:compression=none -define dds:mipmaps=0 {out}", ".dds",
       0},
      {"DdsDxt1", MakeDdsProvider, true, "convert {in} -alpha off -define dds:compression=dxt1 {out}", ".dds", 4},
      {"DdsDxt5", MakeDdsProvider, false, "convert {in} -define dds:compression=dxt5 {out}", ".dds", 4},
      {"OpenRaster", MakeOpenrasterProvider, false, OpenRasterCommand("image/openraster", "mergedimage.png"), ".ora",
       0},
      {"Krita", MakeOpenrasterProvider, false, OpenRasterCommand("application/x-krita", "mergedimage.png"), ".kra", 0},
      {"PsdPackedAlpha", MakePsdProvider, false, "convert {in} -compress RLE {out}", ".psd", 0},
      {"Psd16BitRaw", MakePsdProvider, false, "convert {in} -depth 16 -compress None {out}", ".psd", 0},
      {"Psb", MakePsdProvider, false, "convert {in} psb:{out}", ".psb", 0},
  };
  return cases;
}

// The encodings of one family.
inline std::vector<FormatCase> FormatsOf(Factory family) {
  std::vector<FormatCase> cases;
  // Copies the matching rows in table order: MakeDdsProvider gives Dds, DdsDxt1 and DdsDxt5. A
  // factory without rows gives an empty list.
  std::copy_if(AllFormats().begin(), AllFormats().end(), std::back_inserter(cases),
               [family](const FormatCase& c) { return c.factory == family; });
  return cases;
}

// The quadrant picture at this size in this encoding; empty if the tool failed.
inline std::filesystem::path MakeFormatFixture(const FormatCase& c, int width, int height) {
  const auto source = QuadrantPng(width, height, c.opaqueSource);
  // Width is the only size in the name, as in Gif-60.gif, so a path holds its picture until the
  // next call with the same case and width, whatever the height.
  const auto out = ScratchDir() / (std::string(c.name) + "-" + std::to_string(width) + c.extension);
  // The tool's error text is discarded, so the empty path is the caller's only sign of failure.
  if (Run(FillPaths(c.command, source, out) + " 2>/dev/null") != 0) return {};
  return out;
}

// ImageMagick may be built without a HEIF writer; those cases are skipped, not failed.
inline bool HeifUnavailable(const FormatCase& c, const std::filesystem::path& file) {
  // The empty path is tested first because file_size throws for a file that does not exist. A
  // zero-length file counts as unavailable too, even when the tool reported success. For other
  // families the answer is false, so their failures still fail the test.
  return c.factory == MakeHeifProvider && (file.empty() || std::filesystem::file_size(file) == 0);
}

}  // namespace gp::test
