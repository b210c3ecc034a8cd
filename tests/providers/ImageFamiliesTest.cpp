// GIF, WebP, BMP, TIFF and HEIF/AVIF providers. Fixtures are a quadrant picture written as PNG
// and converted by ImageMagick or FFmpeg, plus BMP files built byte by byte.
#include <gtest/gtest.h>

#include <functional>

#include "pngwriter/PngWriter.h"
#include "providers/bmp/BmpFamily.h"
#include "providers/core/Registry.h"
#include "providers/gif/GifFamily.h"
#include "providers/heif/HeifFamily.h"
#include "providers/tiff/TiffFamily.h"
#include "providers/video/VideoFamily.h"
#include "providers/webp/WebpFamily.h"
#include "tests/support/ProviderHarness.h"

namespace gp {
namespace {

using test::PixelAt;
using test::RenderFile;
using test::ScratchDir;

using Factory = std::unique_ptr<ThumbnailProvider> (*)();

std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Red, green and blue quadrants; the fourth is transparent, or white when opaque.
std::filesystem::path QuadrantPng(int width, int height, bool opaque) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      std::array<std::uint8_t, 4> c = {255, 255, 255, static_cast<std::uint8_t>(opaque ? 255 : 0)};
      if (!right && !bottom) c = {255, 0, 0, 255};
      if (right && !bottom) c = {0, 255, 0, 255};
      if (!right && bottom) c = {0, 0, 255, 255};
      std::copy(c.begin(), c.end(), rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4);
    }
  const auto path = ScratchDir() / ("quadrants-" + std::to_string(width) + "x" + std::to_string(height) +
                                    (opaque ? "-opaque" : "") + ".png");
  EXPECT_TRUE(WritePng(path.string(), width, height, true, rgba.data(), static_cast<std::size_t>(width) * 4));
  return path;
}

struct Expected {
  test::Pixel topLeft, topRight, bottomLeft, bottomRight;
};
constexpr test::Pixel kRed{255, 0, 0, 255}, kGreen{0, 255, 0, 255}, kBlue{0, 0, 255, 255},
    kWhite{255, 255, 255, 255}, kClear{0, 0, 0, 0};

// Quadrant centres against the expected colours; colour is not compared where alpha is 0.
void ExpectQuadrants(const Picture& pic, const Expected& e, int tolerance) {
  const int w = pic.width, h = pic.height;
  const std::pair<test::Pixel, test::Pixel> probes[] = {{PixelAt(pic, w / 4, h / 4), e.topLeft},
                                                        {PixelAt(pic, 3 * w / 4, h / 4), e.topRight},
                                                        {PixelAt(pic, w / 4, 3 * h / 4), e.bottomLeft},
                                                        {PixelAt(pic, 3 * w / 4, 3 * h / 4), e.bottomRight}};
  const char* names[] = {"top left", "top right", "bottom left", "bottom right"};
  for (int i = 0; i < 4; ++i) {
    const auto& [got, want] = probes[i];
    SCOPED_TRACE(names[i]);
    EXPECT_NEAR(got.a, want.a, tolerance);
    if (want.a == 0) continue;
    EXPECT_NEAR(got.r, want.r, tolerance);
    EXPECT_NEAR(got.g, want.g, tolerance);
    EXPECT_NEAR(got.b, want.b, tolerance);
  }
}

struct FormatCase {
  const char* name;
  Factory factory;
  bool opaqueSource;     // formats or encodings without alpha get a white fourth quadrant
  std::string command;   // {in} and {out} are replaced by paths
  const char* extension;
  int tolerance;         // lossy codecs drift
};

std::string Fill(std::string command, const std::filesystem::path& in, const std::filesystem::path& out) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{in}", Q(in)}, {"{out}", Q(out)}})
    for (std::size_t at; (at = command.find(key)) != std::string::npos;) command.replace(at, key.size(), value);
  return command;
}

const std::vector<FormatCase>& Formats() {
  static const std::vector<FormatCase> cases = {
      {"GIF", MakeGifProvider, false, "convert {in} {out}", ".gif", 0},
      {"GIF interlaced", MakeGifProvider, false, "convert {in} -interlace GIF {out}", ".gif", 0},
      {"GIF animated", MakeGifProvider, false, "convert -delay 10 {in} \\( {in} -negate \\) {out}", ".gif", 0},
      {"WebP lossless", MakeWebpProvider, false, "convert {in} -define webp:lossless=true {out}", ".webp", 0},
      {"WebP lossy", MakeWebpProvider, true, "convert {in} -quality 95 {out}", ".webp", 24},
      {"WebP lossy alpha", MakeWebpProvider, false, "convert {in} -quality 95 {out}", ".webp", 24},
      {"WebP animated", MakeWebpProvider, false,
       "ffmpeg -v error -y -loop 1 -i {in} -frames:v 3 -c:v libwebp_anim -lossless 1 {out}", ".webp", 0},
      {"BMP 24-bit", MakeBmpProvider, true, "convert {in} -alpha off BMP3:{out}", ".bmp", 0},
      {"BMP 32-bit alpha", MakeBmpProvider, false, "convert {in} BMP:{out}", ".bmp", 0},
      {"BMP 8-bit palette", MakeBmpProvider, true, "convert {in} -alpha off -type palette BMP3:{out}", ".bmp", 0},
      {"BMP 4-bit palette", MakeBmpProvider, true, "convert {in} -alpha off -colors 8 -depth 4 -type palette BMP3:{out}",
       ".bmp", 0},
      {"TIFF deflate", MakeTiffProvider, false, "convert {in} -compress zip {out}", ".tif", 0},
      {"TIFF LZW tiled", MakeTiffProvider, false, "convert {in} -compress lzw -define tiff:tile-geometry=16x16 {out}",
       ".tif", 0},
      {"TIFF JPEG", MakeTiffProvider, true, "convert {in} -alpha off -compress jpeg -quality 95 {out}", ".tif", 24},
      {"TIFF big-endian", MakeTiffProvider, false, "convert {in} -endian MSB {out}", ".tif", 0},
      // ImageMagick 6 writes HEIF without alpha.
      {"AVIF", MakeHeifProvider, true, "convert {in} -alpha off -quality 90 {out}", ".avif", 24},
      {"HEIC", MakeHeifProvider, true, "convert {in} -alpha off -quality 90 {out}", ".heic", 24},
  };
  return cases;
}

std::filesystem::path MakeFixture(const FormatCase& c, int width, int height) {
  const auto source = QuadrantPng(width, height, c.opaqueSource);
  std::string name = c.name;
  std::replace(name.begin(), name.end(), ' ', '-');
  const auto out = ScratchDir() / (name + "-" + std::to_string(width) + c.extension);
  if (test::Run(Fill(c.command, source, out) + " 2>/dev/null") != 0) return {};
  return out;
}

bool HeifUnavailable(const FormatCase& c, const std::filesystem::path& file) {
  return c.factory == MakeHeifProvider && (file.empty() || std::filesystem::file_size(file) == 0);
}

TEST(ImageFamilies, EveryFormatGivesTheFittedPictureWithItsLayout) {
  for (const FormatCase& c : Formats()) {
    SCOPED_TRACE(c.name);
    const auto provider = c.factory();
    const Expected expected{kRed, kGreen, kBlue, c.opaqueSource ? kWhite : kClear};
    // 60x40 fits 256 and is not enlarged; 1200x800 is shrunk; a small box shrinks hard.
    struct Size {
      int w, h;
      Box box;
    };
    for (const Size size : {Size{60, 40, {256, 256}}, Size{1200, 800, {256, 256}}, Size{60, 40, {20, 20}}}) {
      SCOPED_TRACE(std::to_string(size.w) + " in " + std::to_string(size.box.width));
      const auto file = MakeFixture(c, size.w, size.h);
      if (HeifUnavailable(c, file)) GTEST_SKIP() << "ImageMagick cannot write " << c.extension << " here";
      ASSERT_FALSE(file.empty());
      ASSERT_TRUE(provider->Recognizes(test::HeadOf(test::ReadFileBytes(file))));
      Picture pic;
      ASSERT_EQ(RenderFile(*provider, file, size.box, pic), Verdict::kOk);
      const FittedSize fit = FitInBox(size.w, size.h, size.box, false);
      ASSERT_EQ(pic.width, fit.width);
      ASSERT_EQ(pic.height, fit.height);
      ExpectQuadrants(pic, expected, c.tolerance + (size.box.width < 64 ? 2 : 0));
    }
  }
}

TEST(ImageFamilies, ContentDecidesAndDamageFailsCleanly) {
  const std::string notImages[] = {"", "plain text that is no picture\n", std::string("\x89PNG\r\n\x1a\n", 8),
                                   std::string("\xff\xd8\xff\xe0", 4), std::string(64, '\0')};
  for (const FormatCase& c : Formats()) {
    SCOPED_TRACE(c.name);
    const auto provider = c.factory();
    for (const std::string& bytes : notImages) EXPECT_FALSE(provider->Recognizes(test::HeadOf(bytes)));
    const auto file = MakeFixture(c, 120, 80);
    if (HeifUnavailable(c, file)) continue;
    ASSERT_FALSE(file.empty());
    const std::string bytes = test::ReadFileBytes(file);
    Picture pic;
    // The name plays no part.
    ASSERT_EQ(RenderFile(*provider, test::WriteScratchFile("picture.png", bytes), {256, 256}, pic), Verdict::kOk);
    EXPECT_EQ(pic.width, 120);
    // Cut files: a clean failure or a picture of the fitted size, never a crash.
    for (const std::size_t keep : {bytes.size() / 2, bytes.size() * 9 / 10, std::size_t{16}, std::size_t{0}}) {
      SCOPED_TRACE("cut to " + std::to_string(keep));
      Picture cut;
      const Verdict verdict = RenderFile(*provider, test::WriteScratchFile("cut", bytes.substr(0, keep)), {64, 64}, cut);
      EXPECT_NE(verdict, Verdict::kNotMine);
      if (verdict == Verdict::kOk) {
        EXPECT_EQ(cut.width, 64);
        EXPECT_EQ(cut.height, 43);
      }
    }
    // Bytes flipped in the middle of the data.
    std::string damaged = bytes;
    for (std::size_t i = damaged.size() / 3; i < damaged.size() * 2 / 3; i += 7) damaged[i] = static_cast<char>(~damaged[i]);
    Picture garbled;
    const Verdict verdict = RenderFile(*provider, test::WriteScratchFile("garbled", damaged), {64, 64}, garbled);
    if (verdict == Verdict::kOk) {
      EXPECT_EQ(garbled.width, 64);
    }
  }
}

// One brand table decides between the HEIF family and video: a file is the one's or the other's,
// never both's, and Canon's raw photos are neither's.
TEST(ImageFamilies, FtypBrandsSendAFileToExactlyOneFamily) {
  const auto ftyp = [](const char* major, const char* compatible) {
    std::string box = std::string("\0\0\0\x18", 4) + "ftyp" + major + std::string(4, '\0') + compatible + "mp41";
    return std::vector<std::uint8_t>(box.begin(), box.end());
  };
  struct Case {
    const char* major;
    const char* compatible;
    bool heif;
    bool video;
  };
  for (const Case c : {Case{"heic", "mif1", true, false}, Case{"mif2", "miaf", true, false},
                       Case{"avis", "msf1", true, false}, Case{"mp42", "isom", false, true},
                       Case{"isom", "avif", true, true}, Case{"crx ", "isom", false, false}}) {
    SCOPED_TRACE(c.major);
    const std::vector<std::uint8_t> head = ftyp(c.major, c.compatible);
    EXPECT_EQ(HasHeifBrand(head), c.heif);
    EXPECT_EQ(LooksLikeVideoContainer(head), c.video);
  }
}

TEST(ImageFamilies, RegistryPicksEachFormatByContent) {
  for (const FormatCase& c : Formats()) {
    SCOPED_TRACE(c.name);
    const auto file = MakeFixture(c, 60, 40);
    if (HeifUnavailable(c, file)) continue;
    const auto renamed = ScratchDir() / "mislabelled.jpg";
    std::filesystem::copy_file(file, renamed, std::filesystem::copy_options::overwrite_existing);
    Picture pic;
    ASSERT_TRUE(RenderThumbnail(renamed.string(), {256, 256}, pic));
    EXPECT_EQ(pic.width, 60);
    EXPECT_EQ(pic.height, 40);
  }
}

TEST(TiffProvider, OrientationTagIsApplied) {
  // Where each stored quadrant shows once the tag is applied; 5-8 swap the sides.
  struct Case {
    const char* orient;
    Expected shown;
  };
  const Case cases[] = {
      {"TopLeft", {kRed, kGreen, kBlue, kClear}},     {"TopRight", {kGreen, kRed, kClear, kBlue}},
      {"BottomRight", {kClear, kBlue, kGreen, kRed}}, {"BottomLeft", {kBlue, kClear, kRed, kGreen}},
      {"LeftTop", {kRed, kBlue, kGreen, kClear}},     {"RightTop", {kBlue, kRed, kClear, kGreen}},
      {"RightBottom", {kClear, kGreen, kBlue, kRed}}, {"LeftBottom", {kGreen, kClear, kRed, kBlue}},
  };
  const auto source = QuadrantPng(60, 40, false);
  const auto provider = MakeTiffProvider();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.orient);
    const auto file = ScratchDir() / (std::string("orient-") + c.orient + ".tif");
    ASSERT_EQ(test::Run("convert " + Q(source) + " -orient " + c.orient + " " + Q(file)), 0);
    for (const Box box : {Box{256, 256}, Box{30, 30}}) {
      Picture pic;
      ASSERT_EQ(RenderFile(*provider, file, box, pic), Verdict::kOk);
      const bool swapped = i >= 4;
      const FittedSize fit = FitInBox(swapped ? 40 : 60, swapped ? 60 : 40, box, false);
      ASSERT_EQ(pic.width, fit.width);
      ASSERT_EQ(pic.height, fit.height);
      ExpectQuadrants(pic, c.shown, 2);
    }
  }
}

TEST(GifProvider, FrameSmallerThanTheScreenSitsAtItsOffset) {
  const auto file = ScratchDir() / "offset.gif";
  ASSERT_EQ(test::Run("convert -size 20x10 xc:red -page 60x40+30+20 " + Q(file)), 0);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeGifProvider(), file, {256, 256}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, 60);
  ASSERT_EQ(pic.height, 40);
  EXPECT_EQ(PixelAt(pic, 5, 5).a, 0);
  EXPECT_EQ(PixelAt(pic, 40, 25).a, 255);
  EXPECT_EQ(PixelAt(pic, 40, 25).r, 255);
  EXPECT_EQ(PixelAt(pic, 55, 35).a, 0);
}

// ---- BMP built byte by byte ----

struct BmpSpec {
  int width = 4, height = 4;
  bool topDown = false;
  int bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t headerSize = 40;
  std::vector<std::uint32_t> masks;          // written after a 40-byte header, or inside a larger one
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB
  // The stored value of a pixel: a palette index or a packed pixel.
  std::function<std::uint32_t(int x, int y)> pixel;
};

void Put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string BuildBmp(const BmpSpec& s) {
  std::string info;
  if (s.headerSize == 12) {
    Put(info, 12, 4);
    Put(info, static_cast<std::uint64_t>(s.width), 2);
    Put(info, static_cast<std::uint64_t>(s.height), 2);
    Put(info, 1, 2);
    Put(info, static_cast<std::uint64_t>(s.bits), 2);
  } else {
    Put(info, s.headerSize, 4);
    Put(info, static_cast<std::uint32_t>(s.width), 4);
    Put(info, static_cast<std::uint32_t>(s.topDown ? -s.height : s.height), 4);
    Put(info, 1, 2);
    Put(info, static_cast<std::uint64_t>(s.bits), 2);
    Put(info, s.compression, 4);
    Put(info, 0, 4);  // image size: may be 0 for BI_RGB
    Put(info, 2835, 4);
    Put(info, 2835, 4);
    Put(info, s.palette.size(), 4);
    Put(info, 0, 4);
    std::string extra;
    for (const std::uint32_t mask : s.masks) Put(extra, mask, 4);
    if (s.headerSize > 40) extra.resize(s.headerSize - 40, '\0');
    info += extra;
  }
  for (const auto& c : s.palette) {
    info.push_back(static_cast<char>(c[2]));
    info.push_back(static_cast<char>(c[1]));
    info.push_back(static_cast<char>(c[0]));
    if (s.headerSize != 12) info.push_back(0);
  }
  const std::size_t stride = (static_cast<std::size_t>(s.width) * s.bits + 31) / 32 * 4;
  std::string pixels;
  for (int row = 0; row < s.height; ++row) {
    const int y = s.topDown ? row : s.height - 1 - row;
    std::string line(stride, '\0');
    for (int x = 0; x < s.width; ++x) {
      const std::uint32_t v = s.pixel(x, y);
      if (s.bits < 8) {
        const int perByte = 8 / s.bits;
        line[static_cast<std::size_t>(x / perByte)] |= static_cast<char>(v << (8 - s.bits * (x % perByte + 1)));
      } else {
        for (int b = 0; b < s.bits / 8; ++b)
          line[static_cast<std::size_t>(x * (s.bits / 8) + b)] = static_cast<char>(v >> (8 * b));
      }
    }
    pixels += line;
  }
  std::string file = "BM";
  Put(file, 14 + info.size() + pixels.size(), 4);
  Put(file, 0, 4);
  Put(file, 14 + info.size(), 4);
  return file + info + pixels;
}

BmpSpec Bmp(int width, int height, int bits, std::function<std::uint32_t(int, int)> pixel) {
  BmpSpec recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.bits = bits;
  recipe.pixel = std::move(pixel);
  return recipe;
}

// Left half one colour, right half another, so a mirrored or flipped reader shows.
std::uint32_t Split(int x, int width, std::uint32_t left, std::uint32_t right) { return x < width / 2 ? left : right; }

TEST(BmpProvider, BitDepthsLayoutsAndHeaders) {
  struct Case {
    const char* name;
    BmpSpec recipe;
    test::Pixel topLeft, bottomRight;
  };
  const auto topRowRed = [](int, int y) -> std::uint32_t { return y == 0 ? 0xff0000u : 0x0000ffu; };
  std::vector<Case> cases;
  cases.push_back({"24-bit bottom-up", Bmp(5, 3, 24, topRowRed), kRed, kBlue});
  {
    BmpSpec s = Bmp(5, 3, 24, topRowRed);
    s.topDown = true;
    cases.push_back({"24-bit top-down", s, kRed, kBlue});
  }
  cases.push_back({"32-bit BI_RGB ignores the fourth byte",
                   Bmp(3, 2, 32, [](int, int y) { return y == 0 ? 0x00ff0000u : 0x000000ffu; }), kRed, kBlue});
  cases.push_back({"16-bit 5-5-5", Bmp(4, 2, 16, [](int x, int) { return Split(x, 4, 0x7c00u, 0x001fu); }), kRed, kBlue});
  {
    BmpSpec s = Bmp(4, 2, 16, [](int x, int) { return Split(x, 4, 0x07e0u, 0xf800u); });
    s.compression = 3;
    s.masks = {0xf800, 0x07e0, 0x001f};
    cases.push_back({"16-bit 5-6-5 bitfields", s, kGreen, kRed});
  }
  {
    BmpSpec s = Bmp(4, 2, 32, [](int x, int) { return Split(x, 4, 0xff00ff00u, 0x000000ffu); });
    s.compression = 3;
    s.headerSize = 108;
    s.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
    cases.push_back({"32-bit bitfields with alpha (V4 header)", s, kGreen, kClear});
  }
  {
    BmpSpec s = Bmp(3, 3, 8, [](int x, int y) -> std::uint32_t { return x == 0 && y == 0 ? 1 : 2; });
    s.palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    cases.push_back({"8-bit palette", s, kRed, kBlue});
  }
  {
    BmpSpec s = Bmp(7, 2, 4, [](int x, int) { return Split(x, 7, 0, 1); });
    s.palette = {{0, 255, 0}, {255, 255, 255}};
    cases.push_back({"4-bit palette, odd width", s, kGreen, kWhite});
  }
  {
    BmpSpec s = Bmp(10, 2, 1, [](int x, int) { return Split(x, 10, 1, 0); });
    s.palette = {{0, 0, 255}, {255, 0, 0}};
    cases.push_back({"1-bit", s, kRed, kBlue});
  }
  {
    BmpSpec s = Bmp(2, 1, 8, [](int x, int) -> std::uint32_t { return x == 0 ? 0 : 200; });
    s.palette = {{255, 0, 0}};
    cases.push_back({"index past a short palette shows black", s, kRed, {0, 0, 0, 255}});
  }
  {
    BmpSpec s = Bmp(4, 2, 24, [](int x, int) { return Split(x, 4, 0xff0000u, 0x00ff00u); });
    s.headerSize = 12;
    cases.push_back({"OS/2 core header", s, kRed, kGreen});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture pic;
    ASSERT_EQ(RenderFile(*MakeBmpProvider(), test::WriteScratchFile("made.bmp", BuildBmp(c.recipe)), {256, 256}, pic),
              Verdict::kOk);
    ASSERT_EQ(pic.width, c.recipe.width);
    ASSERT_EQ(pic.height, c.recipe.height);
    const test::Pixel tl = PixelAt(pic, 0, 0), br = PixelAt(pic, pic.width - 1, pic.height - 1);
    for (const auto& [got, want] : {std::pair{tl, c.topLeft}, std::pair{br, c.bottomRight}}) {
      EXPECT_EQ(got.a, want.a);
      if (want.a == 0) continue;
      EXPECT_NEAR(got.r, want.r, 4);
      EXPECT_NEAR(got.g, want.g, 4);
      EXPECT_NEAR(got.b, want.b, 4);
    }
  }
}

TEST(BmpProvider, ForgedHeadersAndShortFilesAreBounded) {
  const auto red = [](int, int) -> std::uint32_t { return 0xff0000u; };
  const auto render = [](const std::string& bytes, Picture& pic) {
    return RenderFile(*MakeBmpProvider(), test::WriteScratchFile("forged.bmp", bytes), {64, 64}, pic);
  };
  Picture pic;
  // Sizes, depths and compressions we refuse.
  std::string huge = BuildBmp(Bmp(4, 4, 24, red));
  huge.replace(18, 8, std::string("\xff\xff\x00\x00\xff\xff\x00\x00", 8));  // 65535 x 65535, four pixels of data
  EXPECT_EQ(render(huge, pic), Verdict::kBroken);
  EXPECT_EQ(render(BuildBmp(Bmp(70000, 1, 24, red)), pic), Verdict::kBroken);
  EXPECT_EQ(render(BuildBmp(Bmp(4, 4, 7, red)), pic), Verdict::kBroken);
  BmpSpec jpeg = Bmp(4, 4, 8, red);
  jpeg.compression = 4;
  EXPECT_EQ(render(BuildBmp(jpeg), pic), Verdict::kBroken);
  std::string offsetPastEnd = BuildBmp(Bmp(4, 4, 24, red));
  offsetPastEnd.replace(10, 4, std::string("\x00\x00\x01\x00", 4));
  EXPECT_EQ(render(offsetPastEnd, pic), Verdict::kBroken);
  EXPECT_EQ(render("BM", pic), Verdict::kBroken);

  // A bottom-up file cut short loses its top rows, which show transparent.
  const std::string whole = BuildBmp(Bmp(64, 64, 24, red));
  ASSERT_EQ(render(whole.substr(0, whole.size() / 2), pic), Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 10, 5).a, 0);
  EXPECT_EQ(PixelAt(pic, 10, 60).a, 255);
  EXPECT_EQ(PixelAt(pic, 10, 60).r, 255);
  // Almost nothing left: broken rather than blank.
  EXPECT_EQ(render(whole.substr(0, 54 + 64 * 3 * 4), pic), Verdict::kBroken);
}

}  // namespace
}  // namespace gp
