/*
 * Checks PNG decoding through one shared provider, on sample files from disk and on files built in
 * memory. For most of the latter a test fills a PngRecipe, EncodePng turns it into bytes with
 * libspng, and RenderBytes puts them in a scratch file and renders that into a Picture. What is
 * expected comes from ImageMagick's decode, from known values, or from a second render of the same
 * picture. The parameter lists, PngSuite's files among them, are built before the first test runs.
 * The last test starts from WritePng instead and reads its output back.
 */
#include <lcms2.h>
#include <spng.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

#include "pngwriter/PngWriter.h"
#include "providers/core/Registry.h"
#include "providers/core/SpngContext.h"
#include "providers/png/PngFamily.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ProviderHarness.h"

namespace gp {
namespace {

using test::PixelAt;
using test::RenderFile;

// Made on first use and then shared by the tests in this process, so a test can't count on a fresh
// provider.
const ThumbnailProvider& Png() {
  static const auto provider = MakePngProvider();
  return *provider;
}

// What a code-made PNG holds; pixels are in PNG's own layout (packed below 8 bits), with
// 16-bit samples in host order as libspng's encoder takes them.
struct PngRecipe {
  int width = 1;
  int height = 1;
  std::uint8_t colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  std::uint8_t bitDepth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> pixels;
  std::vector<std::array<std::uint8_t, 4>> palette;  // RGBA; alpha below 255 goes to tRNS
  // A whole ICC profile for an iCCP chunk; empty leaves the chunk out. The bytes aren't checked
  // here, which lets a test embed junk.
  std::vector<std::uint8_t> icc;
  // The gAMA value as a fraction, such as 1.0 for linear samples; without a value no chunk is
  // written.
  std::optional<double> gamma;
  bool srgb = false;
};

// Leaves pixels empty. The caller must fill them to exactly the size that the dimensions, colour
// type and depth call for, or the encode fails.
PngRecipe Recipe(int width, int height, std::uint8_t colorType = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA,
                 std::uint8_t bitDepth = 8) {
  PngRecipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.colorType = colorType;
  recipe.bitDepth = bitDepth;
  return recipe;
}

// Sets the chunks that the recipe asks for, then encodes the image in one call. A libspng error is
// recorded as a test failure and not returned; without a buffer the result is an empty string.
std::string EncodePng(const PngRecipe& recipe) {
  // libspng hands the finished buffer over to the caller, who must release it with free, not
  // delete.
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // Must come before the encode: it makes libspng collect the file in memory instead of expecting
  // an output stream.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(recipe.width);
  ihdr.height = static_cast<std::uint32_t>(recipe.height);
  ihdr.bit_depth = recipe.bitDepth;
  ihdr.color_type = recipe.colorType;
  ihdr.interlace_method = recipe.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
  EXPECT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
  if (!recipe.palette.empty()) {
    spng_plte plte{};
    spng_trns trns{};
    plte.n_entries = static_cast<std::uint32_t>(recipe.palette.size());
    for (std::size_t i = 0; i < recipe.palette.size(); ++i) {
      // PLTE holds no alpha; it travels in tRNS, filled beside it.
      plte.entries[i] = {recipe.palette[i][0], recipe.palette[i][1], recipe.palette[i][2], 255};
      trns.type3_alpha[i] = recipe.palette[i][3];
      // tRNS may be shorter than the palette, and entries past its end are opaque, so it stops at
      // the last entry that isn't. Alphas of 255, 90, 255 give a length of 2.
      if (recipe.palette[i][3] != 255) trns.n_type3_entries = static_cast<std::uint32_t>(i + 1);
    }
    EXPECT_EQ(spng_set_plte(ctx.get(), &plte), 0);
    // A fully opaque palette gets no tRNS chunk at all, which keeps the twin tests' Palette and
    // PaletteWithTransparency two different kinds of file.
    if (trns.n_type3_entries > 0) {
      EXPECT_EQ(spng_set_trns(ctx.get(), &trns), 0);
    }
  }
  if (!recipe.icc.empty()) {
    spng_iccp iccp{};
    // iCCP requires a name before the profile; nothing here reads it back.
    std::snprintf(iccp.profile_name, sizeof iccp.profile_name, "test");
    iccp.profile_len = recipe.icc.size();
    // The cast is needed because libspng's field isn't const. The recipe outlives the context, so
    // the pointer stays valid until the encode is done.
    iccp.profile = reinterpret_cast<char*>(const_cast<std::uint8_t*>(recipe.icc.data()));
    EXPECT_EQ(spng_set_iccp(ctx.get(), &iccp), 0);
  }
  if (recipe.gamma) {
    EXPECT_EQ(spng_set_gama(ctx.get(), *recipe.gamma), 0);
  }
  if (recipe.srgb) {
    // The argument is the rendering intent, 0 for perceptual. The chunk's presence is what the
    // tests are after.
    EXPECT_EQ(spng_set_srgb(ctx.get(), 0), 0);
  }
  // SPNG_FMT_PNG takes the pixels in the layout the header describes, without conversion.
  // Finalizing also writes the end chunk, so the buffer fetched next is a complete file.
  EXPECT_EQ(
      spng_encode_image(ctx.get(), recipe.pixels.data(), recipe.pixels.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  std::size_t length = 0;
  int error = 0;
  std::unique_ptr<void, Free> buffer(spng_get_png_buffer(ctx.get(), &length, &error));
  EXPECT_EQ(error, 0);
  if (!buffer) return {};
  return {static_cast<const char*>(buffer.get()), length};
}

// Red, green, blue and transparent quadrants: orientation and alpha survive any scaling.
std::array<std::uint8_t, 4> Quadrant(int x, int y, int width, int height) {
  // The middle column and row belong to the right and bottom halves: at 40 x 20, x = 20 is right
  // and y = 10 is bottom.
  const bool right = x >= width / 2, bottom = y >= height / 2;
  if (!right && !bottom) return {255, 0, 0, 255};
  if (right && !bottom) return {0, 255, 0, 255};
  if (!right) return {0, 0, 255, 255};
  return {0, 0, 0, 0};
}

// RGBA8 quadrant pixels; rows are copied, as large fixtures would be slow pixel by pixel
// in a sanitised build.
std::vector<std::uint8_t> QuadrantPixels(int width, int height) {
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
  std::vector<std::uint8_t> out(rowBytes * height);
  // Only the first row of each half is worked out pixel by pixel; these two serve as templates for
  // the rest.
  for (const int y : {0, height / 2}) {
    for (int x = 0; x < width; ++x) {
      const auto c = Quadrant(x, y, width, height);
      std::copy(c.begin(), c.end(), out.data() + y * rowBytes + static_cast<std::size_t>(x) * 4);
    }
  }
  // At a height of 2000, rows 1 to 999 copy row 0 and rows 1001 to 1999 copy row 1000. The
  // templates are skipped because they are done, and copy_n must not be given a row as its own
  // target.
  for (int y = 1; y < height; ++y)
    if (y != height / 2)
      std::copy_n(out.data() + (y < height / 2 ? 0 : height / 2) * rowBytes, rowBytes, out.data() + y * rowBytes);
  return out;
}

// Looks at the centre of each quadrant, far from the borders where shrinking blends neighbours.
// For 40 x 20 these are (10, 5), (30, 5), (10, 15) and (30, 15). A flipped, turned or shifted
// picture puts a wrong colour at one of them.
void ExpectQuadrants(const Picture& pic) {
  const int w = pic.width, h = pic.height;
  const auto near = [](test::Pixel p, int r, int g, int b, int a) {
    EXPECT_NEAR(p.a, a, 1);
    // A fully clear pixel has no visible colour, so its channels may hold anything.
    if (a > 0) {
      EXPECT_NEAR(p.r, r, 1);
      EXPECT_NEAR(p.g, g, 1);
      EXPECT_NEAR(p.b, b, 1);
    }
  };
  near(PixelAt(pic, w / 4, h / 4), 255, 0, 0, 255);
  near(PixelAt(pic, 3 * w / 4, h / 4), 0, 255, 0, 255);
  near(PixelAt(pic, w / 4, 3 * h / 4), 0, 0, 255, 255);
  near(PixelAt(pic, 3 * w / 4, 3 * h / 4), 0, 0, 0, 0);
}

// The name is only that of the scratch file, which lets a test give PNG bytes a misleading
// extension.
Verdict RenderBytes(const std::string& name, const std::string& bytes, Box box, Picture& out) {
  return RenderFile(Png(), test::WriteScratchFile(name, bytes), box, out);
}

// ---- PngSuite ----

struct SuiteFile {
  std::string name;
  std::filesystem::path path;
  int width = 0, height = 0;
  std::optional<double> gamma;  // gAMA that applies (no sRGB or iCCP beside it)
  friend void PrintTo(const SuiteFile& file, std::ostream* os) { *os << file.path.filename().string(); }
};

// Each byte goes through uint8_t first, since a negative char would otherwise spread its sign over
// the higher bytes. The bytes 00 00 B1 8F give 45455. The caller must make sure that four bytes
// are there.
std::uint32_t BigEndian32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3]));
}

// Reads size and gamma straight from the file's bytes, so that what the tests expect doesn't rest
// on the decoder they check.
SuiteFile DescribeSuiteFile(const std::filesystem::path& path) {
  SuiteFile file;
  file.name = test::IdentifierOf(path.stem().string());
  file.path = path;
  const std::string bytes = test::ReadFileBytes(path);
  // IHDR comes first by the PNG standard: 8 bytes of signature, 4 of length and 4 of type put the
  // width at 16 and the height at 20.
  file.width = static_cast<int>(BigEndian32(bytes, 16));
  file.height = static_cast<int>(BigEndian32(bytes, 20));
  bool colourManaged = false;
  // Steps from chunk to chunk after the signature. The bound covers a chunk's length, type and
  // CRC, and with them the four bytes at offset 8 that gAMA reads.
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = BigEndian32(bytes, at);
    const std::string type = bytes.substr(at + 4, 4);
    // gAMA is stored times 100000, so 45455 means 0.45455.
    if (type == "gAMA") file.gamma = BigEndian32(bytes, at + 8) / 100000.0;
    if (type == "sRGB" || type == "iCCP") colourManaged = true;
    // The length counts the data only; the other 12 bytes are the length itself, the type and the
    // CRC.
    at += 12 + length;
  }
  // Done after the walk, so that sRGB or iCCP overrides gAMA whichever comes first in the file.
  if (colourManaged) file.gamma.reset();
  return file;
}

std::vector<SuiteFile> PngSuite() {
  std::vector<SuiteFile> files;
  for (const test::FileCase& file : test::FilesIn(test::TestData("png/pngsuite"), ".png"))
    files.push_back(DescribeSuiteFile(file.path));
  return files;
}

// With an empty list PngSuiteImage would have no cases and nothing would fail, so the number of
// files is checked by itself.
TEST(PngProvider, PngSuiteIsThere) { EXPECT_GE(PngSuite().size(), 160u); }

class PngSuiteImage : public testing::TestWithParam<SuiteFile> {};

INSTANTIATE_TEST_SUITE_P(PngSuite, PngSuiteImage, testing::ValuesIn(PngSuite()), test::CaseName());

TEST_P(PngSuiteImage, MatchesAReferenceDecodeAtFullSize) {
  const SuiteFile& file = GetParam();
  Picture pic;
  ASSERT_EQ(RenderFile(Png(), file.path, {256, 256}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, file.width);  // every suite image fits 256 and is never enlarged
  ASSERT_EQ(pic.height, file.height);
  // ImageMagick gives the stored values; a gAMA file must come out gamma-corrected for a
  // 2.2 display. 16-bit references keep the precision the correction needs in dark tones.
  const test::Reference ref = test::DecodeWithImageMagick(file.path);
  ASSERT_EQ(ref.width, file.width);
  // Stored values are raised to 1 / (gamma x 2.2). A gAMA of 0.45455 gives almost exactly 1 and
  // changes nothing; 1.0 gives 0.4545 and lifts a stored 0.5 from 127.5 to about 186.
  const double exponent = file.gamma ? 1.0 / (*file.gamma * 2.2) : 1.0;
  const auto expected = [&](double stored) { return 255.0 * std::pow(stored, exponent); };
  int mismatches = 0;
  for (int y = 0; y < file.height; ++y)
    for (int x = 0; x < file.width; ++x) {
      const test::Pixel got = PixelAt(pic, x, y);
      const auto want = ref.At(x, y);
      // Alpha is never gamma-corrected, so it is compared as stored.
      const bool alphaOk = std::abs(got.a - want[3] * 255.0) <= 1.0;
      // 16-bit samples are reduced to 8 bits before the gamma table, so allow one 8-bit
      // step of the stored value on top of rounding.
      const auto close = [&](int value, double stored) {
        // How far the result moves if the stored value drops by one 8-bit step. The curve is steep
        // near black: with a gAMA of 1.0, a stored 1/255 comes out near 20.5 and the step below it
        // at 0, so about 21.5 is allowed there. Without gamma the step is 1 and the allowance 2.
        // The max keeps pow from a negative base.
        const double step = expected(stored) - expected(std::max(0.0, stored - 1.0 / 255));
        return std::abs(value - expected(stored)) <= 1.0 + step;
      };
      // Where the reference is fully clear, colour is left out of the comparison.
      const bool colourOk = want[3] == 0 || (close(got.r, want[0]) && close(got.g, want[1]) && close(got.b, want[2]));
      // Only the first three bad pixels are printed. That is enough to fail the test without
      // flooding the log.
      if ((!alphaOk || !colourOk) && mismatches++ < 3)
        ADD_FAILURE() << "at " << x << "," << y << " got " << got.r << "," << got.g << "," << got.b << "," << got.a
                      << " want " << expected(want[0]) << "," << expected(want[1]) << "," << expected(want[2]) << ","
                      << want[3] * 255.0;
    }
}

TEST_P(PngSuiteImage, ShrinksToTheFittedSizeKeepingItsMeanColour) {
  // Area averaging keeps the mean of premultiplied colour, whatever the scale factor.
  const SuiteFile& file = GetParam();
  // The full-size render serves as the reference, so this test judges the shrinking alone; the
  // decode itself is covered by the test above.
  Picture full, small;
  ASSERT_EQ(RenderFile(Png(), file.path, {256, 256}, full), Verdict::kOk);
  ASSERT_EQ(RenderFile(Png(), file.path, {7, 7}, small), Verdict::kOk);
  const FittedSize fit = FitInBox(file.width, file.height, {7, 7}, false);
  ASSERT_EQ(small.width, fit.width);
  ASSERT_EQ(small.height, fit.height);
  // Colour is weighted by alpha before it is averaged, or clear pixels would count as much as
  // opaque ones. A red of 200 beside a clear pixel has a weighted mean of 100; shrunk to one pixel
  // of red 200 at half alpha, it still has about 100. Channels 0 to 2 are blue, green and red, and
  // 3 is alpha itself.
  const auto mean = [](const Picture& p, int channel) {
    double sum = 0;
    for (std::size_t i = 0; i < p.bgra.size(); i += 4)
      sum += channel == 3 ? p.bgra[i + 3] : p.bgra[i + static_cast<std::size_t>(channel)] * p.bgra[i + 3] / 255.0;
    return sum / static_cast<double>(p.bgra.size() / 4);
  };
  // The slack is for rounding to 8 bits, which weighs more when only a few pixels are left.
  for (int channel = 0; channel < 4; ++channel) EXPECT_NEAR(mean(small, channel), mean(full, channel), 1.5);
}

TEST(PngProvider, KnownPngSuiteColoursAndTransparency) {
  const auto render = [](const char* name) {
    Picture pic;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // lambda that returns a Picture.
    EXPECT_EQ(RenderFile(Png(), test::TestData(std::string("png/pngsuite/") + name), {256, 256}, pic), Verdict::kOk);
    return pic;
  };
  // basn2c08: white top left, black bottom right; gamma keeps both ends.
  const Picture rgb = render("basn2c08.png");
  EXPECT_EQ(PixelAt(rgb, 0, 0).r, 255);
  EXPECT_EQ(PixelAt(rgb, 0, 0).b, 255);
  EXPECT_EQ(PixelAt(rgb, 31, 31).g, 0);
  EXPECT_EQ(PixelAt(rgb, 31, 31).a, 255);
  // tbbn3p08: palette with tRNS, transparent around the picture.
  const Picture palette = render("tbbn3p08.png");
  for (const auto& [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(PixelAt(palette, x, y).a, 0);
  EXPECT_EQ(PixelAt(palette, 16, 16).a, 255);
  // basn6a08: alpha rises left to right, red stays full.
  const Picture rgba = render("basn6a08.png");
  EXPECT_EQ(PixelAt(rgba, 0, 0).a, 0);
  EXPECT_EQ(PixelAt(rgba, 31, 0).a, 255);
  EXPECT_EQ(PixelAt(rgba, 31, 0).r, 255);
  // Interlaced and plain encodings of one picture decode alike.
  const Picture plain = render("basn3p04.png"), interlaced = render("basi3p04.png");
  EXPECT_EQ(plain.bgra, interlaced.bgra);
}

// ---- Code-made fixtures ----

struct ColourTypeCase {
  const char* name;
  PngRecipe recipe;
  test::Pixel first;  // expected top left pixel
  friend void PrintTo(const ColourTypeCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<ColourTypeCase> ColourTypes() {
  std::vector<ColourTypeCase> cases;
  {  // 16-bit RGBA: the high byte decides
    PngRecipe s = Recipe(2, 1, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16);
    // Samples are written low byte first, host order on a little-endian machine: 0x34, 0x12 is
    // 0x1234 and comes out as 0x12. Taking the wrong byte would give 0x34.
    s.pixels = {0x34, 0x12, 0x00, 0x80, 0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0};
    cases.push_back({"Rgba16Bit", s, {0x12, 0x80, 0xff, 0xff}});
  }
  {  // palette with tRNS: entry 0 half transparent green
    PngRecipe s = Recipe(2, 2, SPNG_COLOR_TYPE_INDEXED, 8);
    s.palette = {{0, 200, 0, 128}, {200, 0, 0, 255}};
    s.pixels = {0, 1, 1, 0};
    cases.push_back({"PaletteWithTrns", s, {0, 200, 0, 128}});
  }
  {  // 2-bit palette: packed indices
    PngRecipe s = Recipe(4, 1, SPNG_COLOR_TYPE_INDEXED, 2);
    s.palette = {{1, 2, 3, 255}, {4, 5, 6, 255}, {7, 8, 9, 255}, {10, 20, 30, 255}};
    // The leftmost pixel sits in the top two bits, so the indices are 3, 2, 1, 0 and the first
    // pixel is the last palette entry.
    s.pixels = {0b11100100};
    cases.push_back({"Palette2Bit", s, {10, 20, 30, 255}});
  }
  {  // grey + alpha
    PngRecipe s = Recipe(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8);
    s.pixels = {90, 40};
    cases.push_back({"GreyAlpha", s, {90, 90, 90, 40}});
  }
  {  // 16-bit grey + alpha
    PngRecipe s = Recipe(1, 1, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16);
    // Low bytes first again: grey is 0xC801, shown as 200, and alpha is 0xFFFF. The grey must be
    // repeated in all three colour channels.
    s.pixels = {1, 200, 255, 255};
    cases.push_back({"GreyAlpha16Bit", s, {200, 200, 200, 255}});
  }
  {  // 1-bit grey
    PngRecipe s = Recipe(8, 1, SPNG_COLOR_TYPE_GRAYSCALE, 1);
    // The top bit is the first pixel. A set bit must be scaled up to 255, not left at 1.
    s.pixels = {0b10000000};
    cases.push_back({"Grey1Bit", s, {255, 255, 255, 255}});
  }
  {  // gAMA 1.0 (linear data) is brightened for display
    PngRecipe s = Recipe(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8);
    // The exponent is 1 / 2.2, so 128 becomes 255 x (128 / 255)^0.4545, about 186, while 0 and 255
    // stay where they are.
    s.gamma = 1.0;
    s.pixels = {128, 0, 255};
    cases.push_back({"Gamma1Point0", s, {186, 0, 255, 255}});
  }
  {  // sRGB beside gAMA: sRGB wins, the values stay
    PngRecipe s = Recipe(1, 1, SPNG_COLOR_TYPE_TRUECOLOR, 8);
    s.gamma = 1.0;
    // The pixels and gAMA are those of the case before; only this chunk differs, so 128 instead of
    // 186 shows that the gamma was dropped.
    s.srgb = true;
    s.pixels = {128, 0, 255};
    cases.push_back({"SrgbBesideGamma", s, {128, 0, 255, 255}});
  }
  return cases;
}

class PngColourType : public testing::TestWithParam<ColourTypeCase> {};

INSTANTIATE_TEST_SUITE_P(MadeInCode, PngColourType, testing::ValuesIn(ColourTypes()), test::CaseName());

TEST_P(PngColourType, DecodesItsFirstPixel) {
  const ColourTypeCase& c = GetParam();
  Picture pic;
  // The box is larger than each of these pictures, so the first pixel isn't averaged with its
  // neighbours.
  ASSERT_EQ(RenderBytes("fixture.png", EncodePng(c.recipe), {256, 256}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, c.recipe.width);
  EXPECT_EQ(pic.height, c.recipe.height);
  const test::Pixel got = PixelAt(pic, 0, 0);
  EXPECT_NEAR(got.r, c.first.r, 1);
  EXPECT_NEAR(got.g, c.first.g, 1);
  EXPECT_NEAR(got.b, c.first.b, 1);
  EXPECT_NEAR(got.a, c.first.a, 1);
}

// Builds a profile whose tone curve is a straight line, so that converting to sRGB changes
// mid-tones clearly. An ordinary sRGB profile would leave the values as they are and couldn't show
// whether it was applied.
std::vector<std::uint8_t> LinearProfile(bool grey) {
  struct ProfileCloser {
    void operator()(void* p) const { cmsCloseProfile(p); }
  };
  // Declared before the profile, so it is destroyed after it. One curve serves all three channels
  // of the RGB profile.
  std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> linear(cmsBuildGamma(nullptr, 1.0), cmsFreeToneCurve);
  std::unique_ptr<void, ProfileCloser> profile;
  if (grey) {
    profile.reset(cmsCreateGrayProfile(cmsD50_xyY(), linear.get()));
  } else {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
    profile.reset(cmsCreateRGBProfile(&white, &primaries, curves));
  }
  cmsUInt32Number size = 0;
  // The first call, without a buffer, only reports the size; the second fills the vector.
  cmsSaveProfileToMem(profile.get(), nullptr, &size);
  std::vector<std::uint8_t> bytes(size);
  cmsSaveProfileToMem(profile.get(), bytes.data(), &size);
  return bytes;
}

TEST(PngProvider, EmbeddedIccProfilesAreConvertedToSrgb) {
  // Linear light 128 is sRGB 188; an sRGB-primaries profile leaves hue alone.
  PngRecipe rgb = Recipe(1, 1);
  rgb.pixels = {128, 128, 128, 77};
  rgb.icc = LinearProfile(false);
  // With this gamma the exponent would be 1 and 128 would stay 128, so a result of 188 can only
  // come from the profile.
  rgb.gamma = 1.0 / 2.2;  // ignored: the profile decides
  PngRecipe grey = Recipe(1, 1, SPNG_COLOR_TYPE_GRAYSCALE);
  grey.pixels = {128};
  grey.icc = LinearProfile(true);
  for (const PngRecipe* recipe : {&rgb, &grey}) {
    Picture pic;
    ASSERT_EQ(RenderBytes("icc.png", EncodePng(*recipe), {16, 16}, pic), Verdict::kOk);
    const test::Pixel p = PixelAt(pic, 0, 0);
    EXPECT_NEAR(p.r, 188, 2);
    EXPECT_NEAR(p.g, 188, 2);
    EXPECT_NEAR(p.b, 188, 2);
    // The profile must leave alpha alone: 77 comes back exactly, and the grey picture without
    // alpha is opaque.
    EXPECT_EQ(p.a, recipe == &rgb ? 77 : 255);
  }
  // A profile that is not a profile is ignored rather than failing the picture.
  PngRecipe junk = grey;
  // Two hundred equal bytes stand in the iCCP chunk where a profile belongs. The copy of the grey
  // recipe has no gamma either, so its 128 must come back unchanged.
  junk.icc = std::vector<std::uint8_t>(200, 7);
  Picture pic;
  ASSERT_EQ(RenderBytes("junk-icc.png", EncodePng(junk), {16, 16}, pic), Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 0, 0).r, 128);
}

struct LargeCase {
  const char* name;
  int width, height;
  bool interlaced;
  friend void PrintTo(const LargeCase& c, std::ostream* os) { *os << c.name; }
};
// 5000x4000 interlaced is past the full-resolution buffer and takes the coarser Adam7 grid.
const LargeCase kLarge[] = {{"Plain3000x2000", 3000, 2000, false},
                            {"Interlaced3000x2000", 3000, 2000, true},
                            {"Interlaced5000x4000", 5000, 4000, true}};

class PngLarge : public testing::TestWithParam<LargeCase> {};

INSTANTIATE_TEST_SUITE_P(Sizes, PngLarge, testing::ValuesIn(kLarge), test::CaseName());

TEST_P(PngLarge, IsDownscaledWithItsLayoutKept) {
  const LargeCase& c = GetParam();
  PngRecipe recipe = Recipe(c.width, c.height);
  recipe.interlaced = c.interlaced;
  // Four bytes a pixel: 24 MB for 3000 x 2000 and 80 MB for 5000 x 4000, held here in addition to
  // the encoded file.
  recipe.pixels = QuadrantPixels(c.width, c.height);
  Picture pic;
  ASSERT_EQ(RenderBytes("large.png", EncodePng(recipe), {256, 256}, pic), Verdict::kOk);
  const FittedSize fit = FitInBox(c.width, c.height, {256, 256}, false);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  ExpectQuadrants(pic);
}

// Interlaced passes of opaque pictures arrive as RGB, of the others as RGBA: either way an
// interlaced encoding shrinks to exactly what its plain twin gives.
struct TwinCase {
  const char* name;
  std::uint8_t colorType;
  bool transparentEntry;  // a palette entry below 255 (a tRNS chunk)
  friend void PrintTo(const TwinCase& c, std::ostream* os) { *os << c.name; }
};
const TwinCase kTwins[] = {{"Grey", SPNG_COLOR_TYPE_GRAYSCALE, false},
                           {"Rgb", SPNG_COLOR_TYPE_TRUECOLOR, false},
                           {"Palette", SPNG_COLOR_TYPE_INDEXED, false},
                           {"PaletteWithTransparency", SPNG_COLOR_TYPE_INDEXED, true},
                           {"Rgba", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, false}};

class PngInterlacedTwin : public testing::TestWithParam<TwinCase> {};

INSTANTIATE_TEST_SUITE_P(ColourTypes, PngInterlacedTwin, testing::ValuesIn(kTwins), test::CaseName());

TEST_P(PngInterlacedTwin, ShrinksAsItsPlainTwin) {
  const TwinCase& c = GetParam();
  // Neither side is a multiple of 8, the Adam7 grid, so the passes end in incomplete blocks on the
  // right and at the bottom.
  constexpr int kWidth = 97, kHeight = 61;
  // Bytes per pixel at 8 bits; grey and palette pictures both have one.
  const int channels = c.colorType == SPNG_COLOR_TYPE_TRUECOLOR         ? 3
                       : c.colorType == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                                                        : 1;
  PngRecipe recipe = Recipe(kWidth, kHeight, c.colorType);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      for (int ch = 0; ch < channels; ++ch)
        recipe.pixels.push_back(static_cast<std::uint8_t>((x * 7 + y * 13 + ch * 71) % 256));
    }
  }
  // The indices above can take any byte value, so the palette needs all 256 entries. In the
  // transparent case every fifth one has an alpha of 90, the last (255) included, which makes tRNS
  // as long as the palette.
  if (c.colorType == SPNG_COLOR_TYPE_INDEXED) {
    for (int i = 0; i < 256; ++i)
      recipe.palette.push_back({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                                static_cast<std::uint8_t>(i * 3),
                                static_cast<std::uint8_t>(c.transparentEntry && i % 5 == 0 ? 90 : 255)});
  }
  Picture plain, interlaced;
  ASSERT_EQ(RenderBytes("twin-plain.png", EncodePng(recipe), {23, 23}, plain), Verdict::kOk);
  // The recipe is otherwise untouched, so both files hold the same pixels and differ only in the
  // order of storage.
  recipe.interlaced = true;
  ASSERT_EQ(RenderBytes("twin-interlaced.png", EncodePng(recipe), {23, 23}, interlaced), Verdict::kOk);
  ASSERT_EQ(plain.width, 23);
  // Byte for byte: even a difference in rounding between the plain and the interlaced path fails.
  EXPECT_EQ(plain.bgra, interlaced.bgra);
}

TEST(PngProvider, ContentDecidesNotTheName) {
  PngRecipe recipe = Recipe(40, 20);
  recipe.pixels = QuadrantPixels(40, 20);
  const std::string png = EncodePng(recipe);
  Picture pic;
  // Recognition gets the bytes alone, while the render below sees a file called .jpg.
  EXPECT_TRUE(Png().Recognizes(test::HeadOf(png)));
  ASSERT_EQ(RenderBytes("photo.jpg", png, {256, 256}, pic), Verdict::kOk);
  ExpectQuadrants(pic);

  struct NotPng {
    const char* name;
    std::string bytes;
  };
  // The last case is one byte short of the eight-byte signature.
  const NotPng others[] = {{"text", "just some text, not an image\n"},
                           {"empty", ""},
                           {"random", std::string("\x13\x9a\xfe\x02\x77\x00\x41\x88\xc3\x5d\x10\x0e", 12)},
                           {"jpeg", std::string("\xff\xd8\xff\xe0\x00\x10JFIF", 10)},
                           {"signature only", png.substr(0, 7)}};
  for (const NotPng& other : others) EXPECT_FALSE(Png().Recognizes(test::HeadOf(other.bytes))) << other.name;
  // A file with the signature and nothing usable after it is broken, not a picture.
  EXPECT_EQ(RenderBytes("sig.png", png.substr(0, 8), {256, 256}, pic), Verdict::kBroken);
  // 33 bytes are the signature and a complete IHDR (8 + 25), so the size is known but there is no
  // image data.
  EXPECT_EQ(RenderBytes("header.png", png.substr(0, 33), {256, 256}, pic), Verdict::kBroken);
}

// The CRC-32 that PNG puts after each chunk, worked out bit by bit. ClaimedSize needs it because
// it assembles its file by hand, with sizes no real pixels stand behind.
std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const char ch : bytes) {
    crc ^= static_cast<std::uint8_t>(ch);
    // The subtraction gives all ones if the lowest bit is set and zero if not, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string BigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// A PNG whose header claims any size, with a valid CRC so only the size can be refused, and a
// small IDAT that would inflate to zeros.
std::string ClaimedSize(std::uint32_t width, std::uint32_t height) {
  // The type is part of the string because the CRC covers type and data, but not the length. The
  // five bytes at the end say 8-bit RGB, not interlaced.
  const std::string ihdr = "IHDR" + BigEndian(width) + BigEndian(height) + std::string("\x08\x02\x00\x00\x00", 5);
  const std::string idat = std::string("IDAT") + std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8);
  return std::string("\x89PNG\r\n\x1a\n", 8) + BigEndian(13) + ihdr + BigEndian(Crc32(ihdr)) + BigEndian(8) + idat +
         BigEndian(Crc32(idat)) + BigEndian(0) + "IEND" + BigEndian(Crc32("IEND"));
}

struct ClaimedSizeCase {
  const char* name;
  std::uint32_t width, height;
  friend void PrintTo(const ClaimedSizeCase& c, std::ostream* os) { *os << c.name; }
};
// Each case breaks one rule alone. 70000 x 16 is little more than a million pixels, so only its
// side can be too long; 20000 x 20000 has much shorter sides but 400 million pixels.
const ClaimedSizeCase kOversized[] = {
    {"TooWide", 70000, 16}, {"TooHigh", 16, 70000}, {"TooManyPixels", 20000, 20000}, {"ZeroWidth", 0, 10}};

class PngOversized : public testing::TestWithParam<ClaimedSizeCase> {};

INSTANTIATE_TEST_SUITE_P(Headers, PngOversized, testing::ValuesIn(kOversized), test::CaseName());

TEST_P(PngOversized, IsRefusedBeforeDecoding) {
  const ClaimedSizeCase& c = GetParam();
  Picture pic;
  EXPECT_EQ(RenderBytes("huge.png", ClaimedSize(c.width, c.height), {256, 256}, pic), Verdict::kBroken)
      << c.width << "x" << c.height;
}

TEST(PngProvider, TruncatedFileKeepsTheRowsBeforeTheDamage) {
  // Noise does not compress, so cutting the file in half loses about half the rows.
  const int size = 200;
  PngRecipe recipe = Recipe(size, size, SPNG_COLOR_TYPE_TRUECOLOR);
  std::uint32_t seed = 1;
  for (int i = 0; i < size * size * 3; ++i) {
    // A fixed seed and wrapping 32-bit arithmetic give the same noise in each run. The top byte is
    // used because the low bits of such a generator repeat after few steps.
    seed = seed * 1664525u + 1013904223u;
    recipe.pixels.push_back(static_cast<std::uint8_t>(seed >> 24));
  }
  const std::string png = EncodePng(recipe);
  Picture pic;
  ASSERT_EQ(RenderBytes("cut.png", png.substr(0, png.size() / 2), {100, 100}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, 100);
  ASSERT_EQ(pic.height, 100);
  // The picture is halved, so row 10 comes from rows 20 and 21 of the file, well before the cut,
  // and row 90 from rows 180 and 181, well after it. The cut lies near row 100.
  EXPECT_EQ(PixelAt(pic, 50, 10).a, 255);
  EXPECT_EQ(PixelAt(pic, 50, 90).a, 0);
  // Cut inside the first rows: nothing to show.
  EXPECT_EQ(RenderBytes("cut-early.png", png.substr(0, 60), {100, 100}, pic), Verdict::kBroken);
}

class PngDamaged : public testing::TestWithParam<test::FileCase> {};

INSTANTIATE_TEST_SUITE_P(BrokenSamples, PngDamaged, testing::ValuesIn(test::FilesIn(test::TestData("broken/png"))),
                         test::CaseName());

// Whether a sample can be partly shown is left open. It must either be reported as broken or give
// a picture that isn't empty, fits the box and has four bytes for each pixel; other verdicts fail.
TEST_P(PngDamaged, FailsCleanlyOrGivesAPictureInTheBox) {
  Picture pic;
  const Verdict verdict = RenderFile(Png(), GetParam().path, {256, 256}, pic);
  EXPECT_TRUE(verdict == Verdict::kBroken || verdict == Verdict::kOk);
  if (verdict == Verdict::kOk) {
    EXPECT_FALSE(pic.Empty());
    EXPECT_LE(pic.width, 256);
    EXPECT_LE(pic.height, 256);
    EXPECT_EQ(pic.bgra.size(), static_cast<std::size_t>(pic.width) * pic.height * 4);
  }
}

TEST(PngWriter, WritesWhatThePngProviderReadsBack) {
  const int w = 30, h = 20;
  const auto rgba = QuadrantPixels(w, h);
  // A padded stride, as a caller's picture rows may have.
  const std::size_t stride = w * 4 + 8;
  // A row has 120 bytes of pixels in a stride of 128. The 0xee filler would show up as wrong
  // pixels if the writer took the rows as packed.
  std::vector<std::uint8_t> padded(stride * h, 0xee);
  for (int y = 0; y < h; ++y) std::copy_n(rgba.data() + y * w * 4, w * 4, padded.data() + y * stride);
  const auto path = test::ScratchDir() / "written.png";
  ASSERT_TRUE(WritePng(path.string(), w, h, true, padded.data(), stride));
  Picture pic;
  ASSERT_EQ(RenderFile(Png(), path, {256, 256}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, w);
  ExpectQuadrants(pic);

  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3, 0);
  for (std::size_t i = 0; i < rgb.size(); i += 3) rgb[i + 1] = 200;
  // Three bytes a pixel and no alpha, written over the first file; it must read back as opaque.
  ASSERT_TRUE(WritePng(path.string(), w, h, false, rgb.data(), w * 3));
  ASSERT_EQ(RenderFile(Png(), path, {256, 256}, pic), Verdict::kOk);
  EXPECT_EQ(PixelAt(pic, 5, 5).g, 200);
  EXPECT_EQ(PixelAt(pic, 5, 5).a, 255);

  // A path that can't be opened must be reported through the return value.
  EXPECT_FALSE(WritePng((test::ScratchDir() / "no-such-dir" / "x.png").string(), w, h, false, rgb.data(), w * 3));
  // A stride of 90 bytes can't hold 30 RGBA pixels, which need 120; accepting it would make rows
  // overlap and read past the end of the last one.
  EXPECT_FALSE(WritePng(path.string(), w, h, true, rgba.data(), w * 3));  // stride too short
}

}  // namespace
}  // namespace gp
