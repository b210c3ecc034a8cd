// The camera raw family: DNGs written in code against dcraw's decode of the same file, the
// choice between the camera's preview and libraw's half-size decode, the raw's orientation,
// recognition against plain TIFFs, and other projects' pruned samples.
#include <gtest/gtest.h>

#include <cmath>

#include "providers/raw/RawFamily.h"
#include "tests/support/CaseNames.h"
#include "tests/support/DngWriter.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {
namespace {

const std::filesystem::path kSamples = std::filesystem::path(GP_RAW_SAMPLES_DIR);

// The mean difference, over every channel of every pixel, between the picture and the reference
// file resized by ImageMagick to the picture's size (after turning it by degrees).
struct DngCase {
  const char* name;
  DngFixture fixture;
  Box box;
  bool fromPreview;  // else from the half-size decode
  friend void PrintTo(const DngCase& c, std::ostream* os) { *os << c.name; }
};
// Orientation 6 turns 90 degrees clockwise, 8 anticlockwise, 3 by 180.
int DegreesOf(int orientation) { return orientation == 6 ? 90 : orientation == 8 ? 270 : orientation == 3 ? 180 : 0; }

const DngCase kDngs[] = {
    {"FullPreview", {600, 400, 1, 600, 400}, {256, 256}, true},
    {"FullPreviewTurnedClockwise", {600, 400, 6, 600, 400}, {256, 256}, true},
    // The raw's orientation rules: the preview's own EXIF one is not applied on top of it.
    {"PreviewWithAnOrientationOfItsOwn", {600, 400, 1, 600, 400, 6}, {256, 256}, true},
    {"SmallPreviewTurnedAnticlockwise", {600, 400, 8, 300, 200}, {128, 128}, true},
    {"PreviewTooSmallForTheBox", {600, 400, 1, 160, 106}, {256, 256}, false},
    {"NoPreview", {600, 400, 1, 0, 0}, {256, 256}, false},
    {"NoPreviewUpsideDown", {600, 400, 3, 0, 0}, {100, 100}, false},
    {"NoPreviewTurnedClockwiseInASmallBox", {240, 160, 6, 0, 0}, {40, 40}, false},
};

class RawDng : public testing::TestWithParam<DngCase> {};

TEST_P(RawDng, MatchesAnIndependentDecodeFittedAndTurned) {
  const DngCase& c = GetParam();
  const auto file = WriteScratchFile(std::string(c.name) + ".dng", DngBytes(c.fixture));
  const auto provider = MakeRawProvider();
  ASSERT_TRUE(provider->Recognizes(HeadOf(ReadFileBytes(file))));
  Picture pic;
  ASSERT_EQ(RenderFile(*provider, file, c.box, pic), Verdict::kOk);
  const bool swaps = c.fixture.orientation >= 5;
  const FittedSize fit = swaps ? FitInBox(c.fixture.height, c.fixture.width, c.box, false)
                               : FitInBox(c.fixture.width, c.fixture.height, c.box, false);
  if (c.fromPreview) {
    EXPECT_EQ(pic.width, fit.width);
    EXPECT_EQ(pic.height, fit.height);
  }
  EXPECT_EQ(pic.sourceWidth, swaps ? c.fixture.height : c.fixture.width);
  // The reference: dcraw's extracted preview turned by the raw's orientation, or dcraw's own
  // half-size decode with the camera's white balance (which it turns itself).
  const auto reference = ScratchDir() / (std::string(c.name) + (c.fromPreview ? ".ref.jpg" : ".ref.ppm"));
  const std::string command = c.fromPreview ? "dcraw -e -c " : "dcraw -h -w -c ";
  ASSERT_EQ(test::Run(command + Quoted(file) + " > " + Quoted(reference)), 0);
  EXPECT_LE(MeanDifferenceFromImageMagick(
                pic, reference, "-rotate " + std::to_string(c.fromPreview ? DegreesOf(c.fixture.orientation) : 0)),
            6.0);
  // And the quadrants are where the orientation puts them: the top left shows the stored
  // quadrant's colour (the identity colour matrix tints the decode, so only its strongest channels).
  const Pixel shown = PixelAt(pic, pic.width / 4, pic.height / 4);
  const Pixel expected = c.fixture.orientation == 1   ? kRed
                         : c.fixture.orientation == 6 ? kBlue
                         : c.fixture.orientation == 8 ? kGreen
                                                      : kWhite;
  EXPECT_EQ(shown.r > 160, expected.r > 160);
  EXPECT_EQ(shown.g > 160, expected.g > 160);
  EXPECT_EQ(shown.b > 160, expected.b > 160);
}

INSTANTIATE_TEST_SUITE_P(Dngs, RawDng, testing::ValuesIn(kDngs), CaseName());

// Where the preview covers the box the raw data is never decoded: a preview of another picture
// than the mosaic (here the mosaic's data is cut away) still gives a thumbnail.
TEST(RawPreview, CoveringPreviewIsUsedWithoutTheRawData) {
  std::string bytes = DngBytes({600, 400, 1, 600, 400});
  bytes.resize(bytes.size() - 600 * 400);  // half the mosaic gone
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeRawProvider(), WriteScratchFile("cut-mosaic.dng", bytes), {256, 256}, pic), Verdict::kOk);
  ExpectQuadrants(pic, {kRed, kGreen, kBlue, kWhite}, 8);
}

// A small file claiming a large mosaic is not decoded from the zeros past its end: its small
// preview is shown instead.
TEST(RawPreview, MosaicLargerThanTheFileIsNotDecoded) {
  DngFixture claims{6000, 4000, 1, 160, 106};
  claims.mosaic = false;
  const std::string bytes = DngBytes(claims) + std::string(60 * 1024, '\0');
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeRawProvider(), WriteScratchFile("claims-24mp.dng", bytes), {256, 256}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, 160);
  ExpectQuadrants(pic, {kRed, kGreen, kBlue, kWhite}, 8);
}

// A TIFF-based raw that libraw refuses is passed on, so the registry's TIFF family shows what
// it can of it; a raw of its own format that libraw refuses is broken.
TEST(RawRefusal, TiffBasedRawGoesOnToTiffOthersAreBroken) {
  std::string dng = DngBytes({600, 400, 1, 0, 0});
  dng.resize(600);
  Picture cutPic;
  EXPECT_EQ(RenderFile(*MakeRawProvider(), WriteScratchFile("cut.dng", dng), {64, 64}, cutPic), Verdict::kNotMine);
  const std::string raf = "FUJIFILMCCD-RAW 0201FF383501" + std::string(200, '\0');
  Picture pic;
  EXPECT_EQ(RenderFile(*MakeRawProvider(), WriteScratchFile("bad.raf", raf), {64, 64}, pic), Verdict::kBroken);
}

TEST(RawRegistry, DngGoesToRawAndAPlainTiffToTiff) {
  const auto dng = WriteScratchFile("registry.dng", DngBytes({600, 400, 1, 0, 0}));
  const auto fd = OpenForThumbnail(dng.string());
  const Rendering raw = RenderOpenedFile(fd.get(), dng.string(), {64, 64}, false);
  EXPECT_EQ(raw.verdict, Verdict::kOk);
  EXPECT_EQ(raw.provider, "camera raw");
  const auto tiff = ScratchDir() / "plain-nikon.tif";
  ASSERT_EQ(test::Run("convert " + Quoted(QuadrantPng(60, 40, true)) + " -set tiff:make NIKON " + Quoted(tiff)), 0);
  const auto tiffFd = OpenForThumbnail(tiff.string());
  const Rendering plain = RenderOpenedFile(tiffFd.get(), tiff.string(), {64, 64}, false);
  EXPECT_EQ(plain.verdict, Verdict::kOk);
  EXPECT_EQ(plain.provider, "TIFF");
}

// Heads of TIFF-based raws as cameras write their first directory, and of plain TIFFs.
std::string TiffHead(const std::vector<TiffLayout::Entry>& entries) {
  TiffLayout::Directory d;
  d.entries = entries;
  d.data = std::string(64, '\0');
  return TiffLayout::Write(std::move(d), std::nullopt);
}
using L = TiffLayout;
struct HeadCase {
  const char* name;
  std::string head;
  bool raw;
  friend void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }
};
const HeadCase kHeads[] = {
    {"NefThumbnailFirst", TiffHead({L::Long(254, {1}), L::Ascii(271, "NIKON CORPORATION"), L::Short(259, {1})}), true},
    {"ArwWithSonyPrivateData", TiffHead({L::Ascii(271, "SONY"), L::Short(259, {6}), L::Long(0xC634, {8})}), true},
    {"PefOwnCompression", TiffHead({L::Ascii(271, "PENTAX Corporation"), L::Short(259, {65535})}), true},
    {"SrwOwnCompression", TiffHead({L::Ascii(271, "SAMSUNG"), L::Short(259, {32769})}), true},
    {"ThreeFrWithSubImages", TiffHead({L::Ascii(271, "Hasselblad"), L::Short(259, {1}), L::Long(330, {8})}), true},
    {"CfaPhotometric", TiffHead({L::Short(262, {32803})}), true},
    {"DngVersion", TiffHead({L::Byte(0xC612, {1, 4, 0, 0})}), true},
    {"Cr2Marker", std::string("II*\0\x10\0\0\0CR\x02\0", 12) + std::string(64, '\0'), true},
    {"Orf", std::string("IIRO\x08\0\0\0", 8), true},
    {"Rw2", std::string("IIU\0\x18\0\0\0", 8), true},
    {"Raf", "FUJIFILMCCD-RAW 0201", true},
    {"Cr3",
     std::string("\0\0\0\x18"
                 "ftypcrx \0\0\0\1",
                 16),
     true},
    {"PlainTiffFromACamera", TiffHead({L::Ascii(271, "NIKON CORPORATION"), L::Short(259, {5}), L::Short(262, {2})}),
     false},
    {"PlainTiffFromAScanner", TiffHead({L::Ascii(271, "Nikon"), L::Short(259, {1})}), false},
    {"PlainTiffReduced", TiffHead({L::Long(254, {1}), L::Ascii(271, "GIMP")}), false},
    {"Mp4",
     std::string("\0\0\0\x18"
                 "ftypisom\0\0\0\1",
                 16),
     false},
    {"Png", std::string("\x89PNG\r\n\x1a\n", 8), false},
};

class RawHead : public testing::TestWithParam<HeadCase> {};

TEST_P(RawHead, IsRecognisedOnlyWhenRaw) { EXPECT_EQ(LooksLikeCameraRaw(HeadOf(GetParam().head)), GetParam().raw); }

INSTANTIATE_TEST_SUITE_P(Heads, RawHead, testing::ValuesIn(kHeads), CaseName());

// A first directory past the first 4 KiB: the registry reads on until the recogniser can tell.
TEST(RawHeadLength, DirectoryPastTheFirstHeadIsReadOn) {
  std::string bytes = "II*" + std::string(1, '\0') + TiffLayout::Le<std::uint32_t>({6000}) + std::string(5992, '\0');
  bytes += TiffLayout::Le<std::uint16_t>({1, 0xC612, 1}) + TiffLayout::Le<std::uint32_t>({4}) +
           std::string("\1\4\0\0", 4) + TiffLayout::Le<std::uint32_t>({0});
  const std::vector<std::uint8_t> first(bytes.begin(), bytes.begin() + 4096);
  EXPECT_FALSE(LooksLikeCameraRaw(first));
  EXPECT_TRUE(RawNeedsLongerHead(first));
  const auto file = WriteScratchFile("late-directory.dng", bytes);
  const auto fd = OpenForThumbnail(file.string());
  std::string failure;
  const std::optional<SourceFile> described = DescribeOpenedFile(fd.get(), file.string(), failure);
  ASSERT_TRUE(described);
  EXPECT_TRUE(LooksLikeCameraRaw(described->Head()));
}

// Other projects' samples, their data pruned: each is recognised, and fails cleanly or gives a
// picture that fits the box (the sanitizers watch the rest).
class RawSample : public testing::TestWithParam<const char*> {};

TEST_P(RawSample, IsRecognisedAndEndsCleanly) {
  const auto file = kSamples / GetParam();
  ASSERT_TRUE(std::filesystem::exists(file)) << file;
  const auto provider = MakeRawProvider();
  EXPECT_TRUE(provider->Recognizes(HeadOf(ReadFileBytes(file))));
  Picture pic;
  const Verdict verdict = RenderFile(*provider, file, {64, 64}, pic);
  if (verdict == Verdict::kOk) {
    EXPECT_LE(pic.width, 64);
    EXPECT_LE(pic.height, 64);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, RawSample,
                         testing::Values("CanonRaw.cr2", "CanonRaw.cr3", "CanonRaw.crw", "Nikon.nef", "Panasonic.rw2",
                                         "PhaseOne.iiq", "FujiFilm.raf", "DNG.dng", "Minolta.mrw", "Sigma.x3f",
                                         "exiv2-IMG_1361.dng"),
                         [](const testing::TestParamInfo<const char*>& sample) { return IdentifierOf(sample.param); });

}  // namespace
}  // namespace gp::test
