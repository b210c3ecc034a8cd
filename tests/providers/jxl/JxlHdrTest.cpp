// HDR JPEG XL: PQ, HLG and linear light graded above SDR, lossless and lossy, written by cjxl
// from light made here, shown as the HDR families show light (averaged, then tone-mapped by the
// curve HDR video and OpenEXR use). The references: the light the file was made from, and for
// HLG, whose display light depends on the display, libjxl's own rendering of it to PQ (djxl).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "providers/jxl/JxlFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/LinearLight.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {
namespace {

constexpr int kWidth = 160, kHeight = 120;

// BT.2100's PQ: absolute nits to signal and back, written here from the standard's constants.
constexpr double kM1 = 0.1593017578125, kM2 = 78.84375, kC1 = 0.8359375, kC2 = 18.8515625, kC3 = 18.6875;
double NitsToPq(double nits) {
  const double y = std::pow(std::max(nits, 0.0) / 10000.0, kM1);
  return std::pow((kC1 + kC2 * y) / (1 + kC3 * y), kM2);
}
double PqToNitsHere(double signal) {
  const double p = std::pow(signal, 1 / kM2);
  return 10000.0 * std::pow(std::max(p - kC1, 0.0) / (kC2 - kC3 * p), 1 / kM1);
}

// BT.2100's HLG OETF: scene light 0..1 to signal.
double SceneToHlg(double e) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.5 - a * std::log(4 * a);
  return e <= 1.0 / 12 ? std::sqrt(3 * e) : a * std::log(12 * e - b) + c;
}

// Linear BT.709 to BT.2020 primaries.
void To2020(const double* rgb709, double* out) {
  out[0] = 0.6274 * rgb709[0] + 0.3293 * rgb709[1] + 0.0433 * rgb709[2];
  out[1] = 0.0691 * rgb709[0] + 0.9195 * rgb709[1] + 0.0114 * rgb709[2];
  out[2] = 0.0164 * rgb709[0] + 0.0880 * rgb709[1] + 0.8956 * rgb709[2];
}
void To709(const double* rgb2020, double* out) {
  out[0] = 1.6605 * rgb2020[0] - 0.5876 * rgb2020[1] - 0.0728 * rgb2020[2];
  out[1] = -0.1246 * rgb2020[0] + 1.1329 * rgb2020[1] - 0.0083 * rgb2020[2];
  out[2] = -0.0182 * rgb2020[0] - 0.1006 * rgb2020[1] + 1.1187 * rgb2020[2];
}

std::filesystem::path WritePpm16(const std::string& name, int width, int height,
                                 const std::function<void(int, int, double*)>& signalAt) {
  std::string out = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n65535\n";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double s[3];
      signalAt(x, y, s);
      for (const double v : s) PutBe(out, static_cast<std::uint64_t>(std::lround(std::clamp(v, 0.0, 1.0) * 65535)), 2);
    }
  return WriteScratchFile(name, out);
}

std::filesystem::path WritePfm(const std::string& name, const FullImage& image, double scale) {
  std::string out = "PF\n" + std::to_string(image.width) + " " + std::to_string(image.height) + "\n-1.0\n";
  for (int y = image.height - 1; y >= 0; --y)  // PFM's rows run bottom up
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) {
        const float v = static_cast<float>(image.At(x, y)[c] * scale);
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        Put(out, bits, 4);
      }
  return WriteScratchFile(name, out);
}

// A 16-bit PPM djxl wrote, as PQ signal, to light in units of SDR white, BT.709 primaries.
FullImage PqPpmToLight(const std::filesystem::path& ppm) {
  std::ifstream in(ppm, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, max = 0;
  in >> magic >> width >> height >> max;
  in.get();
  FullImage image = BlankImage(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      double rgb2020[3];
      for (double& v : rgb2020) {
        const int hi = in.get(), lo = in.get();
        v = PqToNitsHere((hi << 8 | lo) / 65535.0) / 100;
      }
      double* p = image.At(x, y);
      To709(rgb2020, p);
      p[3] = 1;
    }
  return image;
}

enum class Signal { kPq, kHlg, kLinear };

struct HdrCase {
  const char* name;
  Signal signal;
  const char* cjxl;
  double scale;  // of the pattern's light: at 0.25 its brightest is SDR white, and the tone
                 // curve shows it as it is, so that light counted at the wrong level shows too
  friend void PrintTo(const HdrCase& c, std::ostream* os) { *os << c.name; }
};

// The file and the light it must show.
struct HdrFile {
  std::filesystem::path jxl;
  FullImage light;
};

HdrFile Make(const HdrCase& c) {
  // Highlights four times SDR white (400 nits) at scale 1, a dim corner.
  FullImage light = LinearPattern(kWidth, kHeight);
  for (std::size_t i = 0; i < light.rgba.size(); ++i)
    if (i % 4 != 3) light.rgba[i] *= c.scale;
  const std::string stem = c.name;
  const auto jxl = ScratchDir() / (stem + ".jxl");
  std::filesystem::path input;
  std::string hints;
  if (c.signal == Signal::kPq) {
    input = WritePpm16(stem + ".ppm", kWidth, kHeight, [&](int x, int y, double* s) {
      double rgb2020[3];
      To2020(light.At(x, y), rgb2020);
      for (int k = 0; k < 3; ++k) s[k] = NitsToPq(rgb2020[k] * 100);
    });
    hints = "-x color_space=RGB_D65_202_Rel_PeQ";
  } else if (c.signal == Signal::kHlg) {
    // Scene light: the pattern scaled to HLG's 0..1 (its highlights at the top).
    input = WritePpm16(stem + ".ppm", kWidth, kHeight, [&](int x, int y, double* s) {
      double rgb2020[3];
      To2020(light.At(x, y), rgb2020);
      for (int k = 0; k < 3; ++k) s[k] = SceneToHlg(std::clamp(rgb2020[k] / 4, 0.0, 1.0));
    });
    hints = "-x color_space=RGB_D65_202_Rel_HLG --intensity_target=1000";
  } else {
    // Linear light graded to 1000 nits: 1.0 is 1000 nits, SDR white 0.1.
    input = WritePfm(stem + ".pfm", light, 0.1);
    hints = "-x color_space=RGB_D65_SRG_Rel_Lin --intensity_target=1000";
  }
  EXPECT_EQ(Run("cjxl " + Quoted(input) + " " + Quoted(jxl) + " " + c.cjxl + " " + hints + " >/dev/null 2>&1"), 0);
  if (c.signal != Signal::kHlg) return {jxl, light};
  const auto pq = ScratchDir() / (stem + "-pq.ppm");
  EXPECT_EQ(Run("djxl " + Quoted(jxl) + " " + Quoted(pq) +
                " --color_space=RGB_D65_202_Rel_PeQ --bits_per_sample=16 >/dev/null 2>&1"),
            0);
  return {jxl, PqPpmToLight(pq)};
}

class JxlHdr : public testing::TestWithParam<HdrCase> {};

TEST_P(JxlHdr, ShowsItsLightToneMapped) {
  const HdrFile file = Make(GetParam());
  ASSERT_GT(file.light.width, 0);
  for (const Box box : {Box{64, 64}, Box{256, 256}}) {
    Picture pic;
    ASSERT_EQ(RenderFile(*MakeJxlProvider(), file.jxl, box, pic), Verdict::kOk);
    EXPECT_LT(MeanDifferenceOnWhite(pic, ExpectedToneMapped(file.light, pic.width, pic.height)), 6.0)
        << box.width << " x " << box.height;
  }
}

INSTANTIATE_TEST_SUITE_P(Jxl, JxlHdr,
                         testing::Values(HdrCase{"PqLossless", Signal::kPq, "-d 0", 1},
                                         HdrCase{"PqLossy", Signal::kPq, "-d 1", 1},
                                         HdrCase{"PqAtSdrWhite", Signal::kPq, "-d 0", 0.25},
                                         HdrCase{"HlgLossy", Signal::kHlg, "-d 1", 1},
                                         HdrCase{"LinearLossless", Signal::kLinear, "-d 0", 1},
                                         HdrCase{"LinearLossy", Signal::kLinear, "-d 1", 1},
                                         HdrCase{"LinearAtSdrWhite", Signal::kLinear, "-d 0", 0.25}),
                         CaseName());

}  // namespace
}  // namespace gp::test
