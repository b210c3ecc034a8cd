// The Radiance HDR provider on pictures written here (both signatures, EXPOSURE lines, XYZE,
// flat, old and adaptive run-length scanlines, the eight orders of the resolution line) and on
// one written by libvips, against its own decode (rad2float): the light averaged and tone-mapped
// as HDR video is (LinearLight.h). Damaged files fail cleanly or show the rows they have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "providers/radiance/RadianceFamily.h"
#include "tests/support/LinearLight.h"

namespace gp::test {
namespace {

// Writes pictures of linear light as Radiance files and checks what the provider makes of them.
// Write walks the picture in stored order, rounds each pixel with Rgbe, passes whole lines to
// AppendScanline, and keeps what FromRgbe reads back as the expected light, so the format's own
// rounding is not counted as an error. The libvips test goes round this writer, whose files and
// expectations share the same assumptions. The damage test spoils one file from Write and adds
// short handmade ones.
constexpr int kWidth = 320, kHeight = 240;

enum class Coding { kFlat, kOldRuns, kAdaptiveRuns };

// RGBE bytes of a linear colour, as Radiance's own writer rounds them.
std::array<std::uint8_t, 4> Rgbe(double r, double g, double b) {
  const double brightest = std::max({r, g, b});
  if (brightest < 1e-32) return {0, 0, 0, 0};
  int exponent = 0;
  // frexp gives m in [0.5, 1) with brightest = m * 2^exponent, so the factor is 256 / 2^exponent
  // and the brightest byte lands in 128..255. For (1, 0.5, 0.25) the exponent is 1 and the factor
  // 128, giving bytes 128, 64, 32, 129.
  const double mantissa = std::frexp(brightest, &exponent) * 256.0 / brightest;
  return {static_cast<std::uint8_t>(r * mantissa), static_cast<std::uint8_t>(g * mantissa),
          static_cast<std::uint8_t>(b * mantissa), static_cast<std::uint8_t>(exponent + 128)};
}

// What the RGBE bytes hold again, as linear light.
std::array<double, 3> FromRgbe(const std::array<std::uint8_t, 4>& rgbe) {
  if (rgbe[3] == 0) return {0, 0, 0};
  // 136 is the exponent's bias of 128 plus 8 for the factor 256. Adding 0.5 takes the middle of
  // the step that truncation lost: 128, 64, 32, 129 come back as 128.5, 64.5 and 32.5 over 128.
  const double scale = std::ldexp(1.0, rgbe[3] - 136);
  return {(rgbe[0] + 0.5) * scale, (rgbe[1] + 0.5) * scale, (rgbe[2] + 0.5) * scale};
}

void AppendScanline(std::string& out, const std::vector<std::array<std::uint8_t, 4>>& line, Coding coding) {
  if (coding == Coding::kAdaptiveRuns) {
    // 2, 2 and the length in two bytes mark an adaptive scanline: 320 pixels give 2, 2, 1, 64. The
    // four channels then follow one after another, each with runs of its own.
    out += {2, 2, static_cast<char>(line.size() >> 8), static_cast<char>(line.size() & 0xff)};
    for (int c = 0; c < 4; ++c) {
      for (std::size_t x = 0; x < line.size();) {
        std::size_t run = 1;
        while (x + run < line.size() && run < 127 && line[x + run][c] == line[x][c]) ++run;
        // Count bytes above 128 mean a run, so 127 is the longest that fits; repeats shorter than
        // 3 go into literals. The bytes 7 7 7 7 9 8 become 132 7, then 2 9 8.
        if (run >= 3) {
          out += {static_cast<char>(128 + run), static_cast<char>(line[x][c])};
          x += run;
          continue;
        }
        // A literal stops where three equal bytes begin, so that the next pass can code them as a
        // run, or at 128, the largest count not read as a run.
        std::size_t literal = 0;
        while (x + literal < line.size() && literal < 128 &&
               !(x + literal + 2 < line.size() && line[x + literal][c] == line[x + literal + 1][c] &&
                 line[x + literal][c] == line[x + literal + 2][c]))
          ++literal;
        literal = std::max<std::size_t>(literal, 1);
        out += static_cast<char>(literal);
        for (std::size_t i = 0; i < literal; ++i) out += static_cast<char>(line[x + i][c]);
        x += literal;
      }
    }
    return;
  }
  for (std::size_t x = 0; x < line.size();) {
    std::size_t run = 1;
    while (coding == Coding::kOldRuns && x + run < line.size() && run < 256 && line[x + run] == line[x]) ++run;
    // Writing a pixel before each repeat count keeps two counts from standing side by side, which
    // the old format reads as one larger number. Rgbe makes the brightest byte at least 128 except
    // in black, so no colour is mistaken for the 1, 1, 1 marker.
    out.append(reinterpret_cast<const char*>(line[x].data()), 4);
    if (run > 1) out += {1, 1, 1, static_cast<char>(run - 1)};  // repeats of the pixel just written
    x += run;
  }
}

// One way of writing the file. extraHeader must end its own lines, and resolution is a printf
// format whose signs and first axis Write reads at fixed places: 0, 1 and 6.
struct RadianceCase {
  const char* name;
  const char* signature;
  const char* extraHeader;
  const char* resolution;  // with %d for the counts: first the stored rows, then their length
  Coding coding;
  bool xyz;
  friend void PrintTo(const RadianceCase& c, std::ostream* os) { *os << c.name; }
};

// The exposures in WithExposure multiply to 2, yet Write leaves the expected light unscaled, so
// they must not change the picture. The damage test takes entry 2 by position and needs its
// adaptive runs and its -Y line.
const RadianceCase kCases[] = {
    {"Flat", "#?RADIANCE", "", "-Y %d +X %d", Coding::kFlat, false},
    {"OldRuns", "#?RADIANCE", "", "-Y %d +X %d", Coding::kOldRuns, false},
    {"AdaptiveRuns", "#?RGBE", "", "-Y %d +X %d", Coding::kAdaptiveRuns, false},
    {"WithExposure", "#?RADIANCE", "EXPOSURE=2.5\nEXPOSURE=0.8\nGAMMA=1\n", "-Y %d +X %d", Coding::kAdaptiveRuns,
     false},
    {"Xyze", "#?RADIANCE", "", "-Y %d +X %d", Coding::kAdaptiveRuns, true},
    {"BottomUp", "#?RADIANCE", "", "+Y %d +X %d", Coding::kAdaptiveRuns, false},
    {"RightToLeft", "#?RADIANCE", "", "-Y %d -X %d", Coding::kAdaptiveRuns, false},
    {"Turned180", "#?RADIANCE", "", "+Y %d -X %d", Coding::kFlat, false},
    {"ColumnsTopDown", "#?RADIANCE", "", "+X %d -Y %d", Coding::kAdaptiveRuns, false},
    {"ColumnsRightToLeftTopDown", "#?RADIANCE", "", "-X %d -Y %d", Coding::kAdaptiveRuns, false},
    {"ColumnsRightToLeftBottomUp", "#?RADIANCE", "", "-X %d +Y %d", Coding::kFlat, false},
    {"ColumnsBottomUp", "#?RADIANCE", "", "+X %d +Y %d", Coding::kOldRuns, false},
};

struct Written {
  std::string bytes;
  FullImage shown;  // the light as it should be displayed, after RGBE's rounding
};

// The picture as displayed is `light`; the file stores it in the order its resolution line says.
Written Write(const RadianceCase& c, const FullImage& light) {
  // With X first, each stored scanline is a column: 320 x 240 becomes 320 scanlines of 240 pixels.
  const bool columns = c.resolution[1] == 'X';
  const int rows = columns ? light.width : light.height, length = columns ? light.height : light.width;
  char resolution[64];
  std::snprintf(resolution, sizeof resolution, c.resolution, rows, length);
  Written w{std::string(c.signature) + "\n" + (c.xyz ? "FORMAT=32-bit_rle_xyze\n" : "FORMAT=32-bit_rle_rgbe\n") +
                c.extraHeader + "SOFTWARE=glimmerpane tests\n\n" + resolution + "\n",
            BlankImage(light.width, light.height)};
  // A sign and axis per part of the line: '-Y' runs top down, '+Y' bottom up, '+X' left to right.
  const char firstSign = c.resolution[0], secondSign = columns ? c.resolution[6] : c.resolution[6];
  for (int j = 0; j < rows; ++j) {
    std::vector<std::array<std::uint8_t, 4>> line(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) {
      // Maps the stored position (j, i) to the displayed (x, y). With +Y 240 -X 320 the first
      // stored pixel is the bottom right one, x = 319 and y = 239.
      const int along = firstSign == (columns ? '+' : '-') ? j : rows - 1 - j;
      const int across = secondSign == (columns ? '-' : '+') ? i : length - 1 - i;
      const int x = columns ? along : across, y = columns ? across : along;
      const double* p = light.At(x, y);
      std::array<double, 3> rgb{p[0], p[1], p[2]};
      if (c.xyz) {  // stored as XYZ
        rgb = {0.4124 * p[0] + 0.3576 * p[1] + 0.1805 * p[2], 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2],
               0.0193 * p[0] + 0.1192 * p[1] + 0.9505 * p[2]};
      }
      line[static_cast<std::size_t>(i)] = Rgbe(rgb[0], rgb[1], rgb[2]);
      std::array<double, 3> back = FromRgbe(line[static_cast<std::size_t>(i)]);
      if (c.xyz) {
        // The inverse of the matrix above. Rounding of the XYZ bytes can push a dark channel
        // slightly below zero, hence the clamps that follow.
        back = {3.2406 * back[0] - 1.5372 * back[1] - 0.4986 * back[2],
                -0.9689 * back[0] + 1.8758 * back[1] + 0.0415 * back[2],
                0.0557 * back[0] - 0.2040 * back[1] + 1.0570 * back[2]};
      }
      double* s = w.shown.At(x, y);
      s[0] = std::max(back[0], 0.0);
      s[1] = std::max(back[1], 0.0);
      s[2] = std::max(back[2], 0.0);
      s[3] = 1;
    }
    AppendScanline(w.bytes, line, c.coding);
  }
  return w;
}

class RadianceVariant : public testing::TestWithParam<std::tuple<RadianceCase, Box>> {};

// The size is asserted first because the expected picture is built at the fitted size.
TEST_P(RadianceVariant, ShowsTheLightAveragedThenToneMappedTheRightWayUp) {
  const auto& [c, box] = GetParam();
  const Written written = Write(c, LinearPattern(kWidth, kHeight));
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeRadianceProvider(), WriteScratchFile("picture.hdr", written.bytes), box, pic),
            Verdict::kOk);
  const FittedSize fit = FitInBox(kWidth, kHeight, box, false);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  EXPECT_LT(MeanDifferenceOnWhite(pic, ExpectedToneMapped(written.shown, fit.width, fit.height)), 1.5);
}

INSTANTIATE_TEST_SUITE_P(Radiance, RadianceVariant,
                         testing::Combine(testing::ValuesIn(kCases), testing::Values(Box{256, 256}, Box{40, 40})),
                         [](const testing::TestParamInfo<std::tuple<RadianceCase, Box>>& param) {
                           return std::string(std::get<0>(param.param).name) + "In" +
                                  std::to_string(std::get<1>(param.param).width);
                         });

// A file another program wrote (libvips' run-length scanlines, light up to 2.55 times white),
// against that program's decode.
TEST(Radiance, MatchesLibvipsDecodeOfItsOwnFile) {
  const auto png = ScratchDir() / "vips-source.png";
  const auto hdr = ScratchDir() / "vips.hdr";
  const auto raw = ScratchDir() / "vips.raw";
  // vips turns the HDR file itself back into floats, so the reference carries the same RGBE
  // rounding as the input. A step that fails ends the chain with a nonzero status.
  ASSERT_EQ(test::Run("convert -size 300x200 gradient:red-blue " + png.string() + " && vips linear " + png.string() +
                      " " + ScratchDir().string() + "/scaled.v 0.01 0 && vips copy " + ScratchDir().string() +
                      "/scaled.v " + hdr.string() + " && vips rad2float " + hdr.string() + " " + ScratchDir().string() +
                      "/vips.v && vips rawsave " + ScratchDir().string() + "/vips.v " + raw.string() + " 2>/dev/null"),
            0);
  const std::string floats = ReadFileBytes(raw);
  // Three floats a pixel and no header, 720000 bytes; the copy loop relies on this size.
  ASSERT_EQ(floats.size(), 300u * 200 * 3 * sizeof(float));
  FullImage light = BlankImage(300, 200);
  for (int i = 0; i < 300 * 200; ++i) {
    float rgb[3];
    std::memcpy(rgb, floats.data() + i * sizeof rgb, sizeof rgb);
    for (int c = 0; c < 3; ++c) light.rgba[static_cast<std::size_t>(i) * 4 + c] = rgb[c];
    light.rgba[static_cast<std::size_t>(i) * 4 + 3] = 1;
  }
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeRadianceProvider(), hdr, {100, 100}, pic), Verdict::kOk);
  ASSERT_EQ(pic.width, 100);
  EXPECT_LT(MeanDifferenceOnWhite(pic, ExpectedToneMapped(light, pic.width, pic.height)), 2.0);
}

// Damage in the header or the runs: a clean failure, or the rows read before it.
TEST(Radiance, DamagedFilesFailCleanlyOrShowTheRowsTheyHave) {
  const Written good = Write(kCases[2], LinearPattern(64, 48));
  // The offset of the resolution line itself. With its newline, -Y 48 +X 64 is 12 bytes long, so
  // NoScanlines cuts just before the first scanline.
  const std::size_t body = good.bytes.find("\n-Y") + 1;
  struct Damage {
    const char* name;
    std::string bytes;
    bool picture;
  };
  std::string runTooLong = good.bytes;
  // Four bytes of scanline header follow the newline, so + 5 is the first count byte. 255 means
  // 127 repeats in a line of 64, and with the very first row spoiled no picture is expected,
  // though later rows are intact.
  runTooLong[good.bytes.find('\n', body) + 5] = static_cast<char>(255);  // a run past the line's end
  const Damage damages[] = {
      {"NoEndOfHeader", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n", false},
      {"UnknownFormat", "#?RADIANCE\nFORMAT=16-bit_gray\n\n-Y 2 +X 2\n", false},
      {"NoResolution", "#?RADIANCE\n\n\n", false},
      {"HugeResolution", "#?RADIANCE\n\n-Y 100000 +X 100000\n", false},
      {"NegativeResolution", "#?RADIANCE\n\n-Y -4 +X 4\n", false},
      {"SameAxisTwice", "#?RADIANCE\n\n-Y 4 +Y 4\n", false},
      {"BadExposure", "#?RADIANCE\nEXPOSURE=-1\n\n-Y 1 +X 1\n\x80\x80\x80\x80", false},
      {"NoScanlines", good.bytes.substr(0, body + 12), false},
      {"RepeatFirst", "#?RADIANCE\n\n-Y 1 +X 4\n\x01\x01\x01\x04", false},
      {"CutInTheMiddle", good.bytes.substr(0, (body + good.bytes.size()) / 2), true},
      {"RunPastTheLine", runTooLong, false},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    Picture pic;
    const Verdict verdict =
        RenderFile(*MakeRadianceProvider(), WriteScratchFile("damaged.hdr", d.bytes), {64, 64}, pic);
    EXPECT_EQ(verdict, d.picture ? Verdict::kOk : Verdict::kBroken);
  }
}

// The bare #? is refused: the name after it is part of the signature.
TEST(Radiance, RecognisesBothSignatures) {
  EXPECT_TRUE(HasRadianceSignature(HeadOf("#?RADIANCE\n")));
  EXPECT_TRUE(HasRadianceSignature(HeadOf("#?RGBE\n")));
  EXPECT_FALSE(HasRadianceSignature(HeadOf("#?")));
  EXPECT_FALSE(HasRadianceSignature(HeadOf("#!/bin/sh\n")));
}

}  // namespace
}  // namespace gp::test
