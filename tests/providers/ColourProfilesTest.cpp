// Embedded colour profiles are honoured the same way by every family that carries them: a
// picture stored in Display P3 with its profile shows the colours of its sRGB original.
#include <lcms2.h>
#include <libheif/heif.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "providers/core/IccToSrgb.h"
#include "providers/core/Registry.h"
#include "tests/support/CaseNames.h"
#include "tests/support/PngFixture.h"
#include "tests/support/ProviderHarness.h"
#include "tests/support/TestData.h"

// x265, which makes the HEIC fixtures, keeps a little memory for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace gp {
namespace {

namespace fs = std::filesystem;
using Rgb = std::array<std::uint8_t, 3>;

// Saturated colours, where P3 values read as sRGB look plainly wrong, and a grey that must stay.
constexpr std::array<Rgb, 4> kPatches = {Rgb{220, 40, 40}, Rgb{40, 170, 60}, Rgb{40, 70, 210}, Rgb{128, 128, 128}};
constexpr int kPatchSide = 64;

struct ProfileClose {
  void operator()(cmsHPROFILE profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileClose>;

// Display P3: DCI-P3 primaries, a D65 white and sRGB's curve, made here independently of the
// code under test.
Profile DisplayP3() {
  const cmsCIExyY white{0.3127, 0.3290, 1};
  const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}};
  const cmsFloat64Number srgbCurve[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, srgbCurve);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return profile;
}

// The patches side by side, in P3 values, as PNG; and the P3 profile as a file.
struct P3Fixture {
  fs::path png;
  fs::path icc;
};
P3Fixture MakeP3Fixture() {
  const Profile p3 = DisplayP3();
  const Profile srgb(cmsCreate_sRGBProfile());
  cmsHTRANSFORM toP3 =
      cmsCreateTransform(srgb.get(), TYPE_RGB_8, p3.get(), TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
  test::RgbaImage image{kPatchSide * static_cast<int>(kPatches.size()), kPatchSide, {}};
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::size_t i = 0; i < kPatches.size(); ++i) {
    Rgb p3Value{};
    cmsDoTransform(toP3, kPatches[i].data(), p3Value.data(), 1);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < kPatchSide; ++x) {
        std::uint8_t* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + i * kPatchSide + x) * 4];
        p[0] = p3Value[0], p[1] = p3Value[1], p[2] = p3Value[2], p[3] = 255;
      }
  }
  cmsDeleteTransform(toP3);
  P3Fixture fixture{test::ScratchDir() / "patches-p3.png", test::ScratchDir() / "display-p3.icc"};
  EXPECT_TRUE(test::WritePng(fixture.png, image));
  EXPECT_TRUE(cmsSaveProfileToFile(p3.get(), fixture.icc.c_str()));
  return fixture;
}

// ImageMagick embeds no profile in HEIF or AVIF: written here through libheif, with the profile
// as an ICC box or, as cameras and phones do, as nclx code points (12: P3 D65; 13: sRGB's curve).
enum class HeifColour { kIcc, kNclx };
bool WriteHeif(const fs::path& png, const fs::path& icc, heif_compression_format format, HeifColour colour,
               const fs::path& out) {
  const test::RgbaImage image = test::ReadPng(png);
  std::ifstream in(icc, std::ios::binary);
  const std::vector<char> profile{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* picture = nullptr;
  bool ok =
      heif_context_get_encoder_for_format(ctx, format, &encoder).code == heif_error_Ok &&
      heif_image_create(image.width, image.height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture).code ==
          heif_error_Ok &&
      heif_image_add_plane(picture, heif_channel_interleaved, image.width, image.height, 8).code == heif_error_Ok;
  if (ok) {
    int stride = 0;
    std::uint8_t* rows = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x)
        for (int c = 0; c < 3; ++c) rows[y * stride + x * 3 + c] = image.At(x, y)[c];
    heif_encoding_options* options = heif_encoding_options_alloc();
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (colour == HeifColour::kIcc) {
      ok = heif_image_set_raw_color_profile(picture, "prof", profile.data(), profile.size()).code == heif_error_Ok;
    } else {
      // The encoder writes the nclx box of its options, with the code points of the image's.
      nclx->color_primaries = heif_color_primaries_SMPTE_EG_432_1;
      nclx->transfer_characteristics = heif_transfer_characteristic_IEC_61966_2_1;
      nclx->matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_601_6;
      nclx->full_range_flag = 1;
      ok = heif_image_set_nclx_color_profile(picture, nclx).code == heif_error_Ok;
      options->output_nclx_profile = nclx;
      options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_encoder_set_lossy_quality(encoder, 95);
    ok = ok && heif_context_encode_image(ctx, picture, encoder, options, nullptr).code == heif_error_Ok &&
         heif_context_write_to_file(ctx, out.c_str()).code == heif_error_Ok;
    heif_nclx_color_profile_free(nclx);
    heif_encoding_options_free(options);
  }
  if (picture != nullptr) heif_image_release(picture);
  if (encoder != nullptr) heif_encoder_release(encoder);
  heif_context_free(ctx);
  return ok;
}

double DeltaE(const Rgb& a, const Rgb& b) {
  const Profile srgb(cmsCreate_sRGBProfile());
  const Profile lab(cmsCreateLab4Profile(nullptr));
  cmsHTRANSFORM toLab =
      cmsCreateTransform(srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
  cmsCIELab la{}, lb{};
  cmsDoTransform(toLab, a.data(), &la, 1);
  cmsDoTransform(toLab, b.data(), &lb, 1);
  cmsDeleteTransform(toLab);
  return cmsDeltaE(&la, &lb);
}

Rgb PatchCentre(const Picture& picture, std::size_t patch) {
  const int x = static_cast<int>((patch * 2 + 1) * picture.width / (kPatches.size() * 2));
  const test::Pixel p = test::PixelAt(picture, x, picture.height / 2);
  return {static_cast<std::uint8_t>(p.r), static_cast<std::uint8_t>(p.g), static_cast<std::uint8_t>(p.b)};
}

enum class Heif { kNone, kHeicIcc, kHeicNclx, kAvifIcc };
struct P3Case {
  const char* name;
  const char* options;  // ImageMagick's, between the input and the embedded profile
  const char* extension;
  double tolerance;  // lossy codecs move colours a little of their own accord
  Heif heif = Heif::kNone;
  friend void PrintTo(const P3Case& c, std::ostream* os) { *os << c.name; }
};
const P3Case kP3Cases[] = {
    {"WebpLossless", "-define webp:lossless=true", ".webp", 1.5},
    {"WebpLossy", "-quality 95", ".webp", 3.5},
    {"Tiff", "-compress zip", ".tif", 1.5},
    {"Png", "", ".png", 1.5},
    {"BmpV5", "", ".bmp", 1.5},
    {"PsdPacked", "-compress RLE", ".psd", 1.5},
    {"HeicWithAnIccProfile", "", ".heic", 3.5, Heif::kHeicIcc},
    {"HeicWithNclxPrimaries", "", ".heic", 3.5, Heif::kHeicNclx},
    {"AvifWithAnIccProfile", "", ".avif", 3.5, Heif::kAvifIcc},
};

class DisplayP3Picture : public testing::TestWithParam<P3Case> {};

INSTANTIATE_TEST_SUITE_P(ColourProfiles, DisplayP3Picture, testing::ValuesIn(kP3Cases), test::CaseName());

TEST_P(DisplayP3Picture, ShowsItsSrgbColours) {
  const P3Fixture fixture = MakeP3Fixture();
  const P3Case& c = GetParam();
  const fs::path file = test::ScratchDir() / (std::string("p3") + c.extension);
  bool made = true;
  if (c.heif != Heif::kNone) {
    const bool avif = c.heif == Heif::kAvifIcc;
    made = WriteHeif(fixture.png, fixture.icc, avif ? heif_compression_AV1 : heif_compression_HEVC,
                     c.heif == Heif::kHeicNclx ? HeifColour::kNclx : HeifColour::kIcc, file);
    // Without a HEVC or AV1 encoder in libheif there is no such file to make.
    if (!made) GTEST_SKIP() << "libheif has no encoder for " << c.extension;
  } else {
    // Assigning a profile to a picture that has none embeds it, the values unchanged.
    ASSERT_EQ(test::Run("convert '" + fixture.png.string() + "' " + c.options + " -profile '" + fixture.icc.string() +
                        "' '" + file.string() + "' 2>/dev/null"),
              0);
  }
  Picture picture;
  ASSERT_TRUE(RenderThumbnail(file.string(), {512, 512}, picture));
  ASSERT_EQ(picture.width, kPatchSide * static_cast<int>(kPatches.size()));
  for (std::size_t i = 0; i < kPatches.size(); ++i) {
    EXPECT_LT(DeltaE(PatchCentre(picture, i), kPatches[i]), c.tolerance) << "patch " << i;
  }
}

// The check above can tell: read as sRGB, the stored P3 values are far from the originals.
TEST(ColourProfiles, TheP3ValuesThemselvesLookWrongInSrgb) {
  const P3Fixture fixture = MakeP3Fixture();
  const test::RgbaImage stored = test::ReadPng(fixture.png);
  ASSERT_FALSE(stored.rgba.empty());
  const std::uint8_t* red = stored.At(kPatchSide / 2, kPatchSide / 2);
  EXPECT_GT(DeltaE({red[0], red[1], red[2]}, kPatches[0]), 8);
}

// Profiles with sRGB's own matrix and curves, as cameras and phones embed them, leave the pixels
// exactly as they are; a profile that differs from sRGB in its primaries or its curve alone
// still converts them.
std::vector<std::uint8_t> SavedProfile(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  std::vector<std::uint8_t> bytes;
  if (profile != nullptr && cmsSaveProfileToMem(profile, nullptr, &size)) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  return bytes;
}

Profile RgbProfile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
  const cmsCIExyY white{0.3127, 0.3290, 1};
  cmsToneCurve* curves[3] = {curve, curve, curve};
  Profile profile(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(curve);
  return profile;
}

constexpr cmsCIExyYTRIPLE kBt709{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};

// sRGB's curve as a 1024-entry table in a version 2 profile, the form most camera profiles take.
Profile TabulatedSrgb() {
  std::array<cmsUInt16Number, 1024> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const double v = static_cast<double>(i) / (table.size() - 1);
    const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    table[i] = static_cast<cmsUInt16Number>(std::lround(linear * 65535));
  }
  Profile profile = RgbProfile(kBt709, cmsBuildTabulatedToneCurve16(nullptr, table.size(), table.data()));
  cmsSetProfileVersion(profile.get(), 2.1);
  return profile;
}

struct SrgbLookalikeCase {
  const char* name;
  Profile (*make)();
  bool sameAsSrgb;
  friend void PrintTo(const SrgbLookalikeCase& c, std::ostream* os) { *os << c.name; }
};
const SrgbLookalikeCase kSrgbLookalikes[] = {
    {"LcmsSrgb", [] { return Profile(cmsCreate_sRGBProfile()); }, true},
    {"TabulatedSrgbVersion2", TabulatedSrgb, true},
    {"DisplayP3", DisplayP3, false},
    {"SrgbPrimariesWithGamma18", [] { return RgbProfile(kBt709, cmsBuildGamma(nullptr, 1.8)); }, false},
};

class SrgbLookalike : public testing::TestWithParam<SrgbLookalikeCase> {};

INSTANTIATE_TEST_SUITE_P(ColourProfiles, SrgbLookalike, testing::ValuesIn(kSrgbLookalikes), test::CaseName());

TEST_P(SrgbLookalike, ConvertsOnlyWhatIsNotSrgbAlready) {
  const SrgbLookalikeCase& c = GetParam();
  const Profile profile = c.make();
  const std::vector<std::uint8_t> bytes = SavedProfile(profile.get());
  ASSERT_FALSE(bytes.empty());
  Picture stored{static_cast<int>(kPatches.size()), 1, {}};
  for (const Rgb& patch : kPatches) stored.bgra.insert(stored.bgra.end(), {patch[2], patch[1], patch[0], 255});
  Picture shown = stored;
  EXPECT_TRUE(ConvertToSrgb(bytes, false, shown));
  if (c.sameAsSrgb) {
    EXPECT_EQ(shown.bgra, stored.bgra);
  } else {
    EXPECT_NE(shown.bgra, stored.bgra);
  }
}

}  // namespace
}  // namespace gp
