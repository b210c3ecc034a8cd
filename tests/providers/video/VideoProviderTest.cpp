/*
 * Renders small clips and recorded samples through the video provider and checks the verdict, the
 * size and the mean colours against values known beforehand. Clips come from ffmpeg through
 * MakeClip, which keeps them in the scratch folder under their file name, so tests share a clip
 * when they use the same name and must then give the same arguments. RenderVideo asks the provider
 * alone, while the tests that call RenderThumbnail or RenderOpenedFile go through the registry and
 * so check the choice of provider as well. Damaged files are made by reading a good clip, patching
 * or cutting its bytes and writing it under another name. The lean FFmpeg test depends on what ran
 * before it in the same process and skips itself when Debian's library is already mapped.
 */
#include <dlfcn.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/Downscaler.h"
#include "providers/core/Orientation.h"
#include "providers/core/Registry.h"
#include "providers/video/VideoDisplay.h"
#include "providers/video/VideoFamily.h"
#include "providers/video/VideoToneMap.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ProviderHarness.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::Run;
using test::ScratchDir;
using test::TestData;

using test::Rendered;

// Runs the video provider alone on a file, as the registry would hand it over.
Rendered RenderVideo(const fs::path& path, Box box = {256, 256}) {
  // Made at the first call and kept until the process ends, so the tests of one process share this
  // provider and whatever it has loaded.
  static const std::unique_ptr<ThumbnailProvider> provider = MakeVideoProvider();
  return test::RenderWith(*provider, path, box);
}

// Makes a fixture with ffmpeg in the scratch folder (once per test process).
fs::path MakeClip(const std::string& name, const std::string& arguments) {
  // The name alone decides whether the clip exists: a second call with the same name and other
  // arguments gets the first clip back. Use a new name for new arguments.
  const fs::path path = ScratchDir() / name;
  if (!fs::exists(path)) {
    // The arguments reach a shell as they are, so filters with brackets or semicolons need their
    // own quotes. The output path comes last, which makes options at the end of the arguments
    // apply to the output.
    const int status = Run("ffmpeg -nostdin -v error -y " + arguments + " '" + path.string() + "'");
    // A function that returns a value cannot use ASSERT, so the path is returned even after a
    // failure and the caller's render then fails too.
    EXPECT_EQ(status, 0) << "ffmpeg could not make " << name << " from: " << arguments;
  }
  return path;
}

std::string ReadFile(const fs::path& path) {
  // A file that cannot be opened gives an empty string, not an error; callers notice through their
  // own checks.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path WriteFile(const std::string& name, const std::string& bytes) { return test::WriteScratchFile(name, bytes); }

using Rgb = test::Colour;
using test::MeanColour;

// Weighs the gamma-coded channels as they are, so the result is on the same scale of 0 to 255.
double Luma(Rgb c) { return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b; }

// Standard deviation of the luma, gathered in one pass from the sum and the sum of squares. A flat
// picture gives 0; one half black and half white gives 127.5. It needs at least one pixel.
double LumaSpread(const Picture& picture) {
  double sum = 0, squares = 0;
  const std::size_t pixels = picture.bgra.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* px = picture.bgra.data() + 4 * i;
    // Pictures are stored blue first, so the channels are turned round for Rgb.
    const double luma = Luma({double(px[2]), double(px[1]), double(px[0])});
    sum += luma;
    squares += luma * luma;
  }
  const double mean = sum / static_cast<double>(pixels);
  // On a flat picture rounding can leave the difference a little below zero, and its square root
  // would be NaN; the lower limit of 0 prevents that.
  return std::sqrt(std::max(squares / static_cast<double>(pixels) - mean * mean, 0.0));
}

// Mean of (max - min) / max over the pixels: 0 for greys.
double MeanSaturation(const Picture& picture) {
  double sum = 0;
  const std::size_t pixels = picture.bgra.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* px = picture.bgra.data() + 4 * i;
    const int high = std::max({px[0], px[1], px[2]}), low = std::min({px[0], px[1], px[2]});
    // A pixel of 200, 150, 100 counts as (200 - 100) / 200 = 0.5. Black has no highest channel to
    // divide by and counts as 0.
    sum += high == 0 ? 0.0 : static_cast<double>(high - low) / high;
  }
  return sum / static_cast<double>(pixels);
}

bool Opaque(const Picture& picture) {
  // Starts at the first alpha byte and steps from pixel to pixel. An empty picture passes, so
  // callers check the verdict or size too.
  for (std::size_t i = 3; i < picture.bgra.size(); i += 4) {
    if (picture.bgra[i] != 255) return false;
  }
  return true;
}

double MeanAbsoluteDifference(const Picture& a, const Picture& b) {
  // Pictures of different sizes cannot be compared byte by byte; the huge value makes a check for
  // a small difference fail.
  if (a.width != b.width || a.height != b.height) return 1e9;
  double sum = 0;
  // Alpha is averaged in as well: two opaque pictures whose three colour channels are each off by
  // 4 differ by 3, not 4.
  for (std::size_t i = 0; i < a.bgra.size(); ++i) sum += std::abs(int(a.bgra[i]) - int(b.bgra[i]));
  return sum / static_cast<double>(a.bgra.size());
}

void ExpectNear(Rgb actual, Rgb expected, double tolerance, const std::string& what) {
  // Each channel is checked by itself, so that a failure names the one that is off.
  EXPECT_NEAR(actual.r, expected.r, tolerance) << what << " (red)";
  EXPECT_NEAR(actual.g, expected.g, tolerance) << what << " (green)";
  EXPECT_NEAR(actual.b, expected.b, tolerance) << what << " (blue)";
}

const fs::path kSamples = TestData("video");

// A fixture made by ffmpeg: its file name (the extension picks the container) and arguments.
struct ClipCase {
  const char* file;
  // Put by MakeClip between ffmpeg's general options and the output path. In some tables it is the
  // whole command, in others only the encoder's part, with the test adding the source in front.
  const char* arguments;
  friend void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.file; }
};

// Names TEST_P cases after the fixture's file name.
struct ClipName {
  // Works for any case type with a member called file. GoogleTest wants names unique within a
  // suite, so one table must not list the same file twice.
  template <class Case>
  std::string operator()(const testing::TestParamInfo<Case>& param) const {
    return test::IdentifierOf(param.param.file);
  }
};
// One second, 25 frames. The codec options are appended to it with a space between.
const char* const kBars = "-f lavfi -i smptebars=s=176x144:r=25 -t 1";

// ---------------------------------------------------------------------------------------------
// Real-world samples

struct Sample {
  const char* file;
  // The size of the thumbnail in a 256x256 box, not that of the file.
  int width, height;
  friend void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.file; }
};
// The size follows from the display shape: 800x640 with pixels of 64:45 is shown 1137.8 wide, and
// 640 * 256 / 1137.8 gives 144 rows.
const Sample kVideoSamples[] = {
    {"androidx-media/bbb_176x144_128kbps_15fps_h263.3gp", 176, 144},
    {"androidx-media/bbb_800x640_768kbps_30fps_avc_non_reference_3b.mp4", 256, 144},  // SAR 64:45
    {"androidx-media/dolbyVision-hdr.MOV", 144, 256},                                 // rotated
    {"androidx-media/h265_with_metadata_track.mp4", 144, 256},                        // rotated
    {"androidx-media/sample-with-large-length.avi", 256, 144},                        // opens black
    {"androidx-media/sample.avi", 256, 107},                                          // opens black
    {"androidx-media/sample.mp4", 256, 171},
    {"androidx-media/sample_portrait.mp4", 171, 256},
    {"androidx-media/sample_rotate_and_reflect.mp4", 171, 256},  // rotated and mirrored
    {"moonlight/ElephantsDream.en_fr.wmv", 256, 192},
    {"moonlight/elephants-dream-320x180-first-minute.wmv", 256, 144},  // opens black
};

class VideoSample : public testing::TestWithParam<Sample> {};

INSTANTIATE_TEST_SUITE_P(Samples, VideoSample, testing::ValuesIn(kVideoSamples),
                         [](const testing::TestParamInfo<Sample>& param) {
                           return test::IdentifierOf(param.param.file);
                         });

TEST_P(VideoSample, GivesAFittedUprightPictureThatIsNotBlack) {
  const Sample& sample = GetParam();
  const Rendered result = RenderVideo(kSamples / sample.file);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, sample.width);
  EXPECT_EQ(result.picture.height, sample.height);
  EXPECT_TRUE(Opaque(result.picture));
  // The two checks catch different failures: the spread rejects a frame of one colour, even a
  // bright one, and the mean below rejects a dark frame with a few bright spots.
  EXPECT_GT(LumaSpread(result.picture), 15) << "a flat (black) frame was chosen";
  EXPECT_GT(Luma(MeanColour(result.picture)), 30);
}

// A sample added to the folder without an entry in the table would go untested.
TEST(VideoSamples, EveryFileInTheFolderIsListed) {
  std::set<std::string> listed;
  for (const Sample& sample : kVideoSamples) listed.insert(sample.file);
  // Only files missing from the table are looked for here. A table entry without its file fails in
  // VideoSample, which cannot render it.
  for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
    if (entry.is_regular_file()) {
      EXPECT_TRUE(listed.count(fs::relative(entry.path(), kSamples).string())) << entry.path() << " not covered";
    }
  }
}

// Width and height are those expected of the thumbnail in the box given.
struct BoxCase {
  const char* file;
  Box box;
  int width, height;
  friend void PrintTo(const BoxCase& c, std::ostream* os) { *os << c.file; }
};

class VideoSampleInABox : public testing::TestWithParam<BoxCase> {};

// The tighter side of the box decides: 16:9 in 96x96 is 96 x 54, 9:16 in 64x64 is 36 x 64, and 4:3
// in 40x100 is 40 x 30, with the height left over.
INSTANTIATE_TEST_SUITE_P(
    Samples, VideoSampleInABox,
    testing::Values(BoxCase{"androidx-media/bbb_800x640_768kbps_30fps_avc_non_reference_3b.mp4", {96, 96}, 96, 54},
                    BoxCase{"androidx-media/dolbyVision-hdr.MOV", {64, 64}, 36, 64},
                    BoxCase{"androidx-media/sample.avi", {1024, 1024}, 960, 400},  // never enlarged
                    BoxCase{"moonlight/ElephantsDream.en_fr.wmv", {40, 100}, 40, 30}),
    ClipName());

TEST_P(VideoSampleInABox, KeepsTheDisplayAspect) {
  const BoxCase& c = GetParam();
  const Rendered result = RenderVideo(kSamples / c.file, c.box);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, c.width);
  EXPECT_EQ(result.picture.height, c.height);
}

TEST(VideoSamples, MirroredSampleIsItsUnrotatedTwinTransposed) {
  // Both files carry the same coded pictures; one adds a matrix that swaps x and y.
  const Rendered plain = RenderVideo(kSamples / "androidx-media/sample.mp4", {96, 96});
  // The box is square so that both files shrink by the same factor; in any other box the
  // transposed one could come out at another scale and the comparison would mean nothing.
  const Rendered mirrored = RenderVideo(kSamples / "androidx-media/sample_rotate_and_reflect.mp4", {96, 96});
  ASSERT_EQ(plain.verdict, Verdict::kOk);
  ASSERT_EQ(mirrored.verdict, Verdict::kOk);
  // The plain thumbnail is transposed after shrinking, whereas the provider starts from the file
  // with its matrix, so a small difference from rounding is allowed.
  const Picture expected = ApplyOrientation(plain.picture, Orientation::kTranspose);
  EXPECT_LT(MeanAbsoluteDifference(mirrored.picture, expected), 1.0);
  // And it looks like the same scene recorded in portrait, rather than like a mere rotation.
  const Rendered portrait = RenderVideo(kSamples / "androidx-media/sample_portrait.mp4", {96, 96});
  ASSERT_EQ(portrait.verdict, Verdict::kOk);
  const Picture turned = ApplyOrientation(plain.picture, Orientation::kRotate90);
  // A comparison between two distances, as the scenes are alike but not equal: if the merely
  // rotated picture is 50 away from the portrait one, the mirrored one must be less than 35 away.
  EXPECT_LT(MeanAbsoluteDifference(mirrored.picture, portrait.picture),
            0.7 * MeanAbsoluteDifference(turned, portrait.picture));
}

TEST(VideoSamples, HdrPhoneClipIsUprightWithNaturalColours) {
  const Rendered result = RenderVideo(kSamples / "androidx-media/dolbyVision-hdr.MOV");
  ASSERT_EQ(result.verdict, Verdict::kOk);
  // The regions below are given as fractions of the width and height, so they only mean sky and
  // roof once the picture is known to be upright.
  ASSERT_EQ(result.picture.width, 144);
  const Picture& picture = result.picture;
  // Upright: an overcast sky fills the top, a grey roof the bottom.
  const Rgb sky = MeanColour(picture, 0, 0, 1, 0.3);
  const Rgb roof = MeanColour(picture, 0, 0.75, 1, 1);
  EXPECT_GT(Luma(sky), Luma(roof) + 25);
  // Tone-mapped, not shown as raw HLG: bright but not washed out, neither grey nor green.
  const Rgb mean = MeanColour(picture);
  EXPECT_GT(Luma(mean), 90);
  EXPECT_LT(Luma(mean), 200);
  EXPECT_GT(LumaSpread(picture), 40) << "washed out";
  // Green against the average of the other two channels: a mean of 120, 130, 116 gives 130 - 118 =
  // 12 and just fails.
  EXPECT_LT(mean.g - (mean.r + mean.b) / 2, 12) << "green cast";
  // BT.2020 colours shown as if they were BT.709 look faded (about 0.05 here).
  EXPECT_GT(MeanSaturation(picture), 0.08) << "washed out";
  // The limit from the other side: colours pushed too far by the conversion fail as well.
  EXPECT_LT(MeanSaturation(picture), 0.35);
  EXPECT_GT(sky.b, sky.r - 4) << "an overcast sky is not warm";
}

class VideoBroken : public testing::TestWithParam<test::FileCase> {};

INSTANTIATE_TEST_SUITE_P(BrokenSamples, VideoBroken, testing::ValuesIn(test::FilesIn(TestData("broken/video"))),
                         test::CaseName());

TEST_P(VideoBroken, FailsCleanly) {
  const Rendered result = RenderVideo(GetParam().path);
  // Asked alone, the provider must call these files broken and not merely somebody else's, so they
  // have to get past its recognition first.
  EXPECT_EQ(result.verdict, Verdict::kBroken);
  Picture picture;
  // The same file through the registry: no other provider may come up with a picture for it
  // either.
  EXPECT_FALSE(RenderThumbnail(GetParam().path.string(), {256, 256}, picture));
}

// ---------------------------------------------------------------------------------------------
// Recognition

// A string literal with its embedded zero bytes, without the terminating one.
template <std::size_t N>
std::string Literal(const char (&text)[N]) {
  // N counts the terminating zero, hence N - 1. A string built from the pointer alone would end at
  // the first zero: the four bytes of the MPEG program stream's start would come out empty.
  return std::string(text, N - 1);
}

// The head of a file that starts with text, filled up to padTo bytes. The filler 0x11 is not zero,
// so it can neither lengthen a run of zeros nor complete a 00 00 01 start code.
template <std::size_t N>
std::vector<std::uint8_t> Bytes(const char (&text)[N], std::size_t padTo = 64) {
  std::vector<std::uint8_t> bytes(text, text + N - 1);
  if (bytes.size() < padTo) bytes.resize(padTo, 0x11);
  return bytes;
}

TEST(VideoSniff, KnowsContainersByContentAndLeavesStillImagesAlone) {
  std::vector<std::uint8_t> transport(600, 0x00);
  // Packets of 188 bytes, each beginning with 0x47: in 600 bytes that makes four, at 0, 188, 376
  // and 564.
  for (std::size_t i = 0; i < transport.size(); i += 188) transport[i] = 0x47;
  std::vector<std::uint8_t> blurayTransport(600, 0x00);
  // Blu-ray puts 4 bytes before each packet, so the sync bytes lie 192 apart from offset 4: at 4,
  // 196, 388 and 580.
  for (std::size_t i = 4; i < blurayTransport.size(); i += 192) blurayTransport[i] = 0x47;
  std::vector<std::uint8_t> oneSyncByte(600, 0x00);
  // A single 0x47 is just the letter G; without a second one at packet distance it must not count.
  oneSyncByte[0] = 0x47;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> head;
    bool mine;
  };
  // ftyp and RIFF alone do not decide, as still images use them too; the four letters at offset 8
  // do. Literals are split after a size such as \x18 because a hex escape takes in the hex digits
  // that follow, and the f of ftyp is one.
  const Case cases[] = {
      {"mp4",
       Bytes("\0\0\0\x18"
             "ftypisom"),
       true},
      {"quicktime",
       Bytes("\0\0\0\x14"
             "ftypqt  "),
       true},
      {"m4a",
       Bytes("\0\0\0\x20"
             "ftypM4A "),
       true},
      {"3gp",
       Bytes("\0\0\0\x14"
             "ftyp3gp4"),
       true},
      {"old quicktime",
       Bytes("\0\0\x10\0"
             "moov"),
       true},
      {"old quicktime, wide atom",
       Bytes("\0\0\0\x08"
             "wide"),
       true},
      {"heic",
       Bytes("\0\0\0\x18"
             "ftypheic"),
       false},
      {"heif",
       Bytes("\0\0\0\x18"
             "ftypmif1"),
       false},
      {"avif",
       Bytes("\0\0\0\x18"
             "ftypavif"),
       false},
      {"avi",
       Bytes("RIFF\x10\0\0\0"
             "AVI LIST"),
       true},
      {"webp",
       Bytes("RIFF\x10\0\0\0"
             "WEBPVP8 "),
       false},
      {"asf", Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"), true},
      {"asf-like", Bytes("\x30\x26\xB2\x75\x8E\x66\xCF\x11\x00\x00\x00\x00\x00\x00\x00\x00"), false},
      {"matroska", Bytes("\x1A\x45\xDF\xA3"), true},
      {"mpeg program stream", Bytes("\0\0\x01\xBA"), true},
      {"transport stream", transport, true},
      {"bluray transport stream", blurayTransport, true},
      {"one sync byte", oneSyncByte, false},
      {"flv", Bytes("FLV\x01\x05"), true},
      {"ogg", Bytes("OggS"), true},
      {"mp3 with tags", Bytes("ID3\x03"), true},
      {"flac", Bytes("fLaC"), true},
      {"png", Bytes("\x89PNG\r\n\x1A\n"), false},
      {"jpeg", Bytes("\xFF\xD8\xFF\xE0"), false},
      {"svg", Bytes("<svg xmlns='http://www.w3.org/2000/svg'/>"), false},
      {"text", Bytes("just some words in a file"), false},
      {"empty", {}, false},
      {"shorter than its magic", {0x1A, 0x45}, false},
  };
  for (const Case& c : cases) {
    // The last two cases hold fewer bytes than any magic here, so the recogniser has to look at
    // the length before it compares.
    EXPECT_EQ(LooksLikeVideoContainer(c.head), c.mine) << c.what;
  }
}

TEST(VideoSniff, AMovieNamedAsAnImageStillWorksThroughTheRegistry) {
  const fs::path clip = MakeClip("mislabelled-source.mp4", std::string(kBars) + " -c:v libx264");
  // The clip keeps its content and gets only a misleading name, so the picture can come only from
  // recognition by content.
  const fs::path named = ScratchDir() / "holiday.png";
  // Overwriting lets the test run again in the same scratch folder, where a plain copy would fail
  // on the existing file.
  fs::copy_file(clip, named, fs::copy_options::overwrite_existing);
  Picture picture;
  ASSERT_TRUE(RenderThumbnail(named.string(), {256, 256}, picture));
  EXPECT_EQ(picture.width, 176);
  EXPECT_EQ(picture.height, 144);
}

TEST(VideoSniff, RawStreamStartCodesPassTheGateAndLookalikesDoNot) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> head;
    // The gate only says that a raw stream is possible; whether it is one is settled later by
    // FFmpeg's probe, as the test of unrecognised files below shows.
    bool gate;
  } cases[] = {
      {"H.264 sequence parameter set", Bytes("\0\0\0\x01\x67\x64\0\x1F"), true},
      {"H.264 access unit delimiter, short start code", Bytes("\0\0\x01\x09\xF0"), true},
      {"H.264 SEI after leading zero bytes", Bytes("\0\0\0\0\0\x01\x06\x05"), true},
      {"HEVC video parameter set", Bytes("\0\0\0\x01\x40\x01\x0C\x01"), true},
      {"HEVC access unit delimiter", Bytes("\0\0\0\x01\x46\x01\x50"), true},
      {"MPEG-4 Part 2 visual object sequence", Bytes("\0\0\x01\xB0\x01"), true},
      {"VC-1 sequence header", Bytes("\0\0\x01\x0F\xCA"), true},
      {"Windows icon", Bytes("\0\0\x01\0\x01\0\x10\x10"), false},
      {"H.264 SPS without its reference bits", Bytes("\0\0\0\x01\x07\x64"), false},
      {"H.264 reserved unit type", Bytes("\0\0\0\x01\x6F\x64"), false},
      {"Finder's .DS_Store", Bytes("\0\0\0\x01\x42\x75\x64\x31"), false},
      {"a start code and nothing after", {0, 0, 1}, false},
      {"one zero byte before 01", Bytes("\0\x01\x67\x64"), false},
      {"PDF", Bytes("%PDF-1.7\n"), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    // In H.264 the byte after the start code holds the reference bits and the unit type: 0x67 is 3
    // and type 7, a parameter set. 0x07 is the same type with reference bits of 0, and 0x6F is
    // type 15, which is reserved.
    EXPECT_EQ(MayBeElementaryVideo(c.head), c.gate) << c.what;
    // What passes the gate must not also look like a container, so at most one of the two
    // recognisers takes any of these heads.
    EXPECT_FALSE(LooksLikeVideoContainer(c.head) && c.gate) << c.what;
  }
}

// Raw streams as encoders write them, named as anything but what they are: before, no
// recogniser took them and they went to the desktop's unconfined thumbnailers.
const ClipCase kRawStreams[] = {
    {"holiday.mp4", "-c:v libx264 -f h264"},
    {"holiday-hevc.mkv", "-c:v libx265 -x265-params log-level=none -f hevc"},
    {"film.avi", "-c:v mpeg4 -f m4v"},
    {"film-mpeg2.mov", "-c:v mpeg2video -f mpeg2video"},
};

class VideoRawStream : public testing::TestWithParam<ClipCase> {};

INSTANTIATE_TEST_SUITE_P(MisleadingNames, VideoRawStream, testing::ValuesIn(kRawStreams), ClipName());

TEST_P(VideoRawStream, IsDrawnThroughTheRegistry) {
  const ClipCase& c = GetParam();
  // The -f in the arguments sets the real format; without it ffmpeg would choose a container from
  // the misleading extension and the stream would not be raw.
  const fs::path clip = MakeClip(c.file, std::string(kBars) + " " + c.arguments);
  const UniqueFd fd = OpenForThumbnail(clip.string());
  const Rendering rendering = RenderOpenedFile(fd.get(), clip.string(), {256, 256}, false);
  ASSERT_EQ(rendering.verdict, Verdict::kOk) << rendering.provider << ": " << rendering.verdict.Reason();
  // Checks who drew the picture as well, since another provider's picture of the right size would
  // hide a failure to recognise the stream.
  EXPECT_TRUE(rendering.provider.starts_with("video")) << rendering.provider;
  EXPECT_EQ(rendering.picture.width, 176);
  EXPECT_EQ(rendering.picture.height, 144);
  EXPECT_GT(LumaSpread(rendering.picture), 30);
}

TEST(VideoRawStream, WhatNoRecogniserOrFfmpegsProbeTakesGoesNowhere) {
  // The generator's sequence for a given seed is fixed by the C++ standard, so the noise is the
  // same in each run and a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(64 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  const struct {
    const char* what;
    std::string bytes;
    // The expected end of the first line of the trace, which tells the recogniser that took the
    // file, if one did. The random bytes start with a fixed 0x13, so they cannot happen to open
    // with a start code.
    const char* recognised;
  } cases[] = {
      // No start code: the video module (and FFmpeg with it) is never loaded for these.
      {"a PDF", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n" + noise,
       "recognised by no provider"},
      {"random bytes", "\x13" + noise, "recognised by no provider"},
      // A start code before noise: FFmpeg's probe, in the module, declines it.
      {"a start code before noise", Literal("\0\0\0\x01\x67") + noise, "recognised by video stream"},
  };
  for (const auto& c : cases) {
    const fs::path path = WriteFile("nobody.mp4", c.bytes);
    const UniqueFd fd = OpenForThumbnail(path.string());
    // The last argument is true here because the trace is read below.
    const Rendering rendering = RenderOpenedFile(fd.get(), path.string(), {64, 64}, true);
    // All three end the same way for the caller, also the one that a recogniser took at first:
    // declined by the probe, it counts as not ours and leaves no provider's name.
    EXPECT_EQ(rendering.verdict, Verdict::kNotMine) << c.what;
    EXPECT_EQ(rendering.provider, "") << c.what;
    ASSERT_FALSE(rendering.trace.empty()) << c.what;
    EXPECT_TRUE(rendering.trace.front().ends_with(c.recognised)) << c.what << ": " << rendering.trace.front();
  }
}

// ---------------------------------------------------------------------------------------------
// Codecs and containers

struct ReferenceBars {
  // Rows follow one another without padding, so a row takes width * 3 bytes.
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;
};

// The first frame of a lavfi source as RGB, made straight from the generator.
ReferenceBars RenderSource(const std::string& source, int width, int height) {
  // The hash in the name keeps the pictures of different sources apart. Unlike a clip the file is
  // made anew at each call, and the source goes to the shell unquoted, so it must hold no
  // characters special to it.
  const fs::path raw = ScratchDir() / ("reference-" + std::to_string(std::hash<std::string>()(source)) + ".rgb");
  EXPECT_EQ(Run("ffmpeg -nostdin -v error -y -f lavfi -i " + source + " -frames:v 1 -f rawvideo -pix_fmt rgb24 '" +
                raw.string() + "'"),
            0);
  const std::string bytes = ReadFile(raw);
  ReferenceBars bars{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), width, height};
  // Catches a failed ffmpeg run and a width or height that does not match the one in the source
  // string; either would make the rows be read out of step.
  EXPECT_EQ(bars.rgb.size(), static_cast<std::size_t>(width) * height * 3);
  return bars;
}

// Compares the seven colour bars across the top of SMPTE bars, sampled in their middles.
void ExpectSameBars(const Picture& picture, const ReferenceBars& reference, double tolerance) {
  // The reference is brought to the size of the thumbnail first, so both have been shrunk by the
  // same factor when the bars are compared.
  const Picture expected =
      Downscale(reference.rgb.data(), static_cast<std::size_t>(reference.width) * 3, reference.width, reference.height,
                RowFormat::kRgb8, picture.width, picture.height);
  for (int bar = 0; bar < 7; ++bar) {
    // The middle 40 % of each bar, away from edges that coding and shrinking blur: bar 0 is read
    // from 0.043 to 0.1 of the width. The rows from 0.2 to 0.5 lie within the seven tall bars.
    const double x0 = (bar + 0.3) / 7, x1 = (bar + 0.7) / 7;
    ExpectNear(MeanColour(picture, x0, 0.2, x1, 0.5), MeanColour(expected, x0, 0.2, x1, 0.5), tolerance,
               "bar " + std::to_string(bar));
  }
}

const ClipCase kEncoders[] = {
    {"h264.mp4", "-c:v libx264"},
    {"h264.mkv", "-c:v libx264 -bf 3"},
    {"h264.ts", "-c:v libx264 -f mpegts"},
    {"hevc-10bit.mp4", "-c:v libx265 -pix_fmt yuv420p10le -x265-params log-level=none"},
    {"hevc.mkv", "-c:v libx265 -x265-params log-level=none"},
    {"mpeg4.avi", "-c:v mpeg4 -q:v 2"},
    {"mpeg4-bframes.avi", "-c:v mpeg4 -q:v 2 -bf 2"},
    {"msmpeg4v3.avi", "-c:v msmpeg4 -q:v 2"},
    {"msmpeg4v2.avi", "-c:v msmpeg4v2 -q:v 2"},
    {"wmv1.wmv", "-c:v wmv1 -q:v 2"},
    {"wmv2.wmv", "-c:v wmv2 -q:v 2"},
    {"mjpeg.avi", "-c:v mjpeg -q:v 2"},
    {"mjpeg.mov", "-c:v mjpeg -q:v 2"},
    {"vp8.webm", "-c:v libvpx -b:v 2M"},
    {"vp9.webm", "-c:v libvpx-vp9 -b:v 2M -deadline realtime -cpu-used 8"},
    {"av1.mkv", "-c:v libaom-av1 -cpu-used 8 -crf 20 -b:v 0"},
    {"av1.mp4", "-c:v libaom-av1 -cpu-used 8 -crf 20 -b:v 0"},
    {"h263.3gp", "-c:v h263 -q:v 2"},
    {"mpeg2.mpg", "-c:v mpeg2video -q:v 2"},
    {"mpeg2.ts", "-c:v mpeg2video -q:v 2 -f mpegts"},
    {"mpeg1.mpg", "-c:v mpeg1video -q:v 2"},
    {"sorenson.flv", "-c:v flv -q:v 2"},
    {"theora.ogv", "-c:v libtheora -q:v 9"},
};

class VideoEncoder : public testing::TestWithParam<ClipCase> {};

INSTANTIATE_TEST_SUITE_P(EveryEncoderAtHand, VideoEncoder, testing::ValuesIn(kEncoders), ClipName());

TEST_P(VideoEncoder, DecodesToTheSameBars) {
  // The reference does not pass through any codec, so an error common to encoding and decoding
  // still shows.
  const ReferenceBars reference = RenderSource("smptebars=s=176x144", 176, 144);
  const ClipCase& c = GetParam();
  const fs::path clip = MakeClip(c.file, std::string(kBars) + " " + c.arguments);
  const Rendered result = RenderVideo(clip);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  ASSERT_EQ(result.picture.width, 176);
  ASSERT_EQ(result.picture.height, 144);
  EXPECT_TRUE(Opaque(result.picture));
  // Up to 14 of 255 in each channel, which leaves room for lossy coding; a wrong matrix or swapped
  // channels move some bar by more.
  ExpectSameBars(result.picture, reference, 14);
}

#ifdef GP_LEAN_FFMPEG
extern "C" {
#include <libavcodec/version.h>
}

// Whether Debian's FFmpeg is mapped in this process (the lean build is linked in statically).
bool DebianFfmpegLoaded() {
  // The major version comes from the headers this test is built with and makes up the library's
  // file name, as in libavcodec.so.N.
  const std::string library = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
  // RTLD_NOLOAD only asks: it gives a handle if the library is already mapped and null if not, so
  // the question does not change the answer.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // A successful dlopen adds a reference even with RTLD_NOLOAD; it is given back here so the check
  // does not keep the library mapped.
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}
#endif

// The provider links our lean FFmpeg: the codecs in its list decode without Debian's FFmpeg
// coming near the process, and a codec it leaves out (AV1) still decodes, through it.
TEST(VideoLeanFfmpeg, ListedCodecsLeaveDebiansFfmpegUnloadedAndOthersStillDecode) {
#ifndef GP_LEAN_FFMPEG
  GTEST_SKIP() << "built against Debian's FFmpeg alone (GP_LEAN_FFMPEG is off)";
#else
  // Other tests in this file decode AV1 and may have mapped the library before; the checks below
  // would then fail through no fault of the codecs they name.
  if (DebianFfmpegLoaded()) GTEST_SKIP() << "an earlier test in this process loaded Debian's FFmpeg";
  const ReferenceBars reference = RenderSource("smptebars=s=176x144", 176, 144);
  for (const char* file : {"h264.mp4", "hevc.mkv", "mpeg4.avi", "wmv2.wmv", "vp9.webm", "theora.ogv", "mpeg2.ts"}) {
    // Taking the arguments from the table keeps them the same as in VideoEncoder, with which these
    // clips share their file names and so their files.
    const auto c = std::find_if(std::begin(kEncoders), std::end(kEncoders),
                                [&](const ClipCase& entry) { return std::strcmp(entry.file, file) == 0; });
    ASSERT_NE(c, std::end(kEncoders)) << file;
    const Rendered result = RenderVideo(MakeClip(c->file, std::string(kBars) + " " + c->arguments));
    ASSERT_EQ(result.verdict, Verdict::kOk) << file;
    // Asked after each file and not once at the end, so that the message names the codec that
    // brought the library in.
    EXPECT_FALSE(DebianFfmpegLoaded()) << file << " loaded Debian's FFmpeg";
  }
  // Name and arguments are the same as in VideoCoverArt, and so are those of the MP3 below;
  // whichever test runs first makes the files for both.
  const fs::path cover = MakeClip("cover.png", "-f lavfi -i color=red:s=300x200 -frames:v 1");
  const Rendered poster = RenderVideo(MakeClip(
      "cover.mp3", "-f lavfi -i sine=d=0.5 -i '" + cover.string() +
                       "' -map 0 -map 1 -c:a libmp3lame -c:v png -disposition:v:0 attached_pic -id3v2_version 3"));
  ASSERT_EQ(poster.verdict, Verdict::kOk);
  EXPECT_FALSE(DebianFfmpegLoaded()) << "a PNG cover loaded Debian's FFmpeg";

  // Has to come last: this is the clip that maps Debian's FFmpeg, after which the checks above
  // could no longer pass.
  const Rendered av1 =
      RenderVideo(MakeClip("av1.mkv", std::string(kBars) + " -c:v libaom-av1 -cpu-used 8 -crf 20 -b:v 0"));
  ASSERT_EQ(av1.verdict, Verdict::kOk);
  ExpectSameBars(av1.picture, reference, 14);
  EXPECT_TRUE(DebianFfmpegLoaded());
#endif
}

// Of a file's video streams the largest shows, whichever build has a decoder for it: a small
// H.264 stream beside a larger AV1 one must not win because only its decoder is at hand.
TEST(VideoLeanFfmpeg, AStreamOutsideTheListSendsTheWholeFileToDebiansFfmpeg) {
  const fs::path clip =
      MakeClip("h264-and-av1.mkv",
               "-f lavfi -i color=red:s=64x64:r=25:d=0.4 -f lavfi -i color=blue:s=320x180:r=25:d=0.4 -map 0 -map 1 "
               "-c:v:0 libx264 -c:v:1 libaom-av1 -cpu-used 8 -crf 20 -b:v 0");
  const Rendered result = RenderVideo(clip);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  // 320x180 fits as 256 x 144. The small red stream would have given a square of 64, so size and
  // colour each tell which stream was drawn.
  EXPECT_EQ(result.picture.width, 256);
  EXPECT_EQ(result.picture.height, 144);
  ExpectNear(MeanColour(result.picture), {0, 0, 255}, 12, "the AV1 stream's colour");
}

// MJPEG and MPEG-4 decode large frames at 1/2 to 1/8 scale, where an odd side rounds up
// (501 rows become 251, as if 502): the thumbnail must still be fitted from the full frame.
class VideoReducedScale : public testing::TestWithParam<ClipCase> {};

INSTANTIATE_TEST_SUITE_P(LargeFrames, VideoReducedScale,
                         testing::Values(ClipCase{"large.mjpeg.avi", "-c:v mjpeg -q:v 2"},
                                         ClipCase{"large.mpeg4.avi", "-c:v mpeg4 -q:v 2"},
                                         ClipCase{"large.msmpeg4.avi", "-c:v msmpeg4 -q:v 2"}),
                         ClipName());

TEST_P(VideoReducedScale, DecodingKeepsTheExactFittedSize) {
  // Half scale would give 500 columns, still more than the 256 needed, so these clips are large
  // enough for the decoder to work at reduced size. The trailing space separates the source from
  // the codec options.
  const std::string source = "-f lavfi -i smptebars=s=1000x501:r=25 -t 0.2 ";
  const ReferenceBars reference = RenderSource("smptebars=s=1000x501", 1000, 501);
  const ClipCase& c = GetParam();
  const Rendered result = RenderVideo(MakeClip(c.file, source + c.arguments));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, 256);
  EXPECT_EQ(result.picture.height, 128);  // 501 * 256 / 1000 = 128.3, where 502 would give 129
  ExpectSameBars(result.picture, reference, 14);
}

// The same RGB bars stored with different matrices and ranges decode to the same colours;
// decoding any of them with the wrong matrix or range shifts some bar by more than the margin.
struct MatrixCase {
  const char* file;
  // All filter and codec options; the test puts the source in front.
  const char* encoding;
  int width, height;
  friend void PrintTo(const MatrixCase& c, std::ostream* os) { *os << c.file; }
};
// Full chroma resolution and, for H.264, a quantiser of 0 keep the coding losses tiny, so that a
// margin of 5 is enough here where the lossy clips need 14.
const MatrixCase kMatrices[] = {
    {"bt709-tagged.mp4",
     "-vf scale=out_color_matrix=bt709:out_range=tv,format=yuv444p -colorspace bt709 -color_range tv "
     "-c:v libx264 -qp 0",
     160, 90},
    {"bt601-tagged.mp4",
     "-vf scale=out_color_matrix=bt601:out_range=tv,format=yuv444p -colorspace smpte170m -color_range tv "
     "-c:v libx264 -qp 0",
     160, 90},
    {"full-range.mp4",
     "-vf scale=out_color_matrix=bt601:out_range=pc,format=yuv444p -colorspace smpte170m -color_range pc "
     "-c:v libx264 -qp 0",
     160, 90},
    {"full-range.mjpeg.avi", "-vf scale=out_color_matrix=bt601:out_range=pc,format=yuvj444p -c:v mjpeg -q:v 1", 160,
     90},
};

class VideoColours : public testing::TestWithParam<MatrixCase> {};

INSTANTIATE_TEST_SUITE_P(Streams, VideoColours, testing::ValuesIn(kMatrices), ClipName());

TEST_P(VideoColours, MatrixAndRangeComeFromTheStream) {
  const std::string source = "-f lavfi -i smptebars=s=160x90:r=25,format=rgb24 -t 0.2";
  // Clip and reference both start from rgb24, so the matrix and range chosen in the encoding are
  // the only conversion that decoding has to undo.
  const ReferenceBars reference = RenderSource("smptebars=s=160x90,format=rgb24", 160, 90);
  const MatrixCase& c = GetParam();
  const Rendered result = RenderVideo(MakeClip(c.file, source + " " + c.encoding));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  ASSERT_EQ(result.picture.width, c.width);
  ExpectSameBars(result.picture, reference, 5);
}

TEST(VideoCodecs, UntaggedHighDefinitionIsReadAsBt709) {
  const std::string source = "-f lavfi -i smptebars=s=1280x720:r=25,format=rgb24 -frames:v 1";
  // The pixels are converted with the BT.709 matrix, but unlike in kMatrices no -colorspace or
  // -color_range is given, so the reader has to go by the size of the frame.
  const fs::path clip = MakeClip(
      "hd-untagged.mp4", source + " -vf scale=out_color_matrix=bt709:out_range=tv,format=yuv444p -c:v libx264 -qp 0");
  const ReferenceBars reference = RenderSource("smptebars=s=1280x720,format=rgb24", 1280, 720);
  const Rendered result = RenderVideo(clip);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  ASSERT_EQ(result.picture.width, 256);
  ASSERT_EQ(result.picture.height, 144);
  ExpectSameBars(result.picture, reference, 5);
}

// ---------------------------------------------------------------------------------------------
// Display: rotation, mirroring, aspect, interlacing

// Writes a display matrix into the first track header of an MP4 (version 0 tkhd).
std::string WithTrackMatrix(std::string mp4, const std::array<std::int32_t, 9>& matrix) {
  // The position of the box type, 4 bytes after the start of the box. Only the first track is
  // changed.
  const std::size_t at = mp4.find("tkhd");
  EXPECT_NE(at, std::string::npos);
  // A version 1 header has three 64-bit fields where this has 32-bit ones, which would move the
  // matrix 12 bytes further on.
  EXPECT_EQ(mp4[at + 4], 0) << "tkhd version";
  for (std::size_t i = 0; i < matrix.size(); ++i) {
    const auto value = static_cast<std::uint32_t>(matrix[i]);
    for (int byte = 0; byte < 4; ++byte) {
      // Counted from the type, the matrix starts at byte 44. MP4 numbers are stored highest byte
      // first: 1 << 16 becomes 00 01 00 00.
      mp4[at + 44 + 4 * i + static_cast<std::size_t>(byte)] = static_cast<char>(value >> (24 - 8 * byte));
    }
  }
  return mp4;
}

// 1.0 in the 16.16 fixed point of the matrix. The last of the nine entries has 30 fraction bits
// instead, which is why it is 1 << 30 in the table.
constexpr std::int32_t kOne = 1 << 16;
// QuickTime matrices for each EXIF orientation (x' = a x + c y, y' = b x + d y, y down).
struct OrientedMatrix {
  Orientation orientation;
  std::array<std::int32_t, 9> matrix;
};
// For kRotate90, a = 0, b = 1, c = -1 and d = 0, so x' = -y and y' = x: a step to the right
// becomes a step down, a quarter turn clockwise. The offsets stay 0, as only the directions are
// tested.
const OrientedMatrix kOrientedMatrices[] = {
    {Orientation::kNormal, {kOne, 0, 0, 0, kOne, 0, 0, 0, 1 << 30}},
    {Orientation::kMirrorHorizontal, {-kOne, 0, 0, 0, kOne, 0, 0, 0, 1 << 30}},
    {Orientation::kRotate180, {-kOne, 0, 0, 0, -kOne, 0, 0, 0, 1 << 30}},
    {Orientation::kMirrorVertical, {kOne, 0, 0, 0, -kOne, 0, 0, 0, 1 << 30}},
    {Orientation::kTranspose, {0, kOne, 0, kOne, 0, 0, 0, 0, 1 << 30}},
    {Orientation::kRotate90, {0, kOne, 0, -kOne, 0, 0, 0, 0, 1 << 30}},
    {Orientation::kTransverse, {0, -kOne, 0, -kOne, 0, 0, 0, 0, 1 << 30}},
    {Orientation::kRotate270, {0, -kOne, 0, kOne, 0, 0, 0, 0, 1 << 30}},
};

TEST(VideoDisplay, DisplayMatricesMapOntoOrientations) {
  for (const OrientedMatrix& entry : kOrientedMatrices) {
    EXPECT_EQ(OrientationFromDisplayMatrix(entry.matrix), entry.orientation)
        << "orientation " << static_cast<int>(entry.orientation);
  }
  // A matrix scaled by two still says the same; a turn of 80 degrees is nearest a quarter turn.
  const std::array<std::int32_t, 9> scaled = {0, 2 * kOne, 0, -2 * kOne, 0, 0, 0, 0, 1 << 30};
  EXPECT_EQ(OrientationFromDisplayMatrix(scaled), Orientation::kRotate90);
  // acos(-1) is pi. At 80 degrees the cosine is 11380 and the sine 64540 in 16.16, so the entries
  // off the diagonal outweigh the others.
  const double radians = 80 * std::acos(-1.0) / 180;
  const auto c = static_cast<std::int32_t>(std::cos(radians) * kOne);
  const auto s = static_cast<std::int32_t>(std::sin(radians) * kOne);
  const std::array<std::int32_t, 9> tilted = {c, s, 0, -s, c, 0, 0, 0, 1 << 30};
  EXPECT_EQ(OrientationFromDisplayMatrix(tilted), Orientation::kRotate90);
  // All zeros point nowhere; the picture must then be left as it is.
  const std::array<std::int32_t, 9> degenerate{};
  EXPECT_EQ(OrientationFromDisplayMatrix(degenerate), Orientation::kNormal);
}

TEST(VideoDisplay, TrackMatrixTurnsAndMirrorsTheFrame) {
  // Quadrants red, green / blue, white on a 2:1 frame, so every turn and flip looks different.
  const fs::path source = MakeClip(
      "quadrants.mp4",
      "-f lavfi -i color=red:s=32x16:d=0.4 -f lavfi -i color=lime:s=32x16:d=0.4 -f lavfi -i color=blue:s=32x16:d=0.4 "
      "-f lavfi -i color=white:s=32x16:d=0.4 -filter_complex \"[0][1]hstack[t];[2][3]hstack[b];[t][b]vstack\" "
      "-c:v libx264 -pix_fmt yuv444p -qp 0");
  const std::string mp4 = ReadFile(source);
  Picture quadrants;  // the same layout as a 2x2 picture, turned by our own orientation code
  quadrants.width = 2;
  quadrants.height = 2;
  // Blue, green, red, alpha for each pixel: red and green in the top row, blue and white below, as
  // in the clip.
  quadrants.bgra = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
  for (const OrientedMatrix& entry : kOrientedMatrices) {
    const int value = static_cast<int>(entry.orientation);
    SCOPED_TRACE("orientation " + std::to_string(value));
    // The coded frames stay untouched; the eight files differ in the 36 bytes of the matrix alone.
    const fs::path clip = WriteFile("oriented-" + std::to_string(value) + ".mp4", WithTrackMatrix(mp4, entry.matrix));
    const Rendered result = RenderVideo(clip);
    ASSERT_EQ(result.verdict, Verdict::kOk);
    const bool swapped = SwapsSides(entry.orientation);
    // 64x32 fits in the box as it is, so a quarter turn or transposition shows as exactly 32 x 64.
    EXPECT_EQ(result.picture.width, swapped ? 32 : 64);
    EXPECT_EQ(result.picture.height, swapped ? 64 : 32);
    const Picture expected = ApplyOrientation(quadrants, entry.orientation);
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 2; ++x) {
        const std::uint8_t* want = expected.Row(y) + 4 * x;
        // Reads the middle of each quadrant: for x = 1 from 0.6 to 0.9 of the width. The borders
        // are left out because coding and scaling mix the colours there.
        const Rgb got = MeanColour(result.picture, 0.5 * x + 0.1, 0.5 * y + 0.1, 0.5 * x + 0.4, 0.5 * y + 0.4);
        ExpectNear(got, {double(want[2]), double(want[1]), double(want[0])}, 20,
                   "quadrant " + std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
}

TEST(VideoDisplay, SampleAspectRatioWidensOrNarrowsThePicture) {
  struct Case {
    const char* file;
    const char* filter;
    Box box;
    int width, height;
  };
  // The ratio changes the width only: 64 * 2 = 128 or 64 / 2 = 32, with 48 rows in both. Fitting
  // comes afterwards, so 128x48 in a box of 64 gives 64 x 24.
  const Case cases[] = {
      {"sar-2.mp4", "setsar=2", {256, 256}, 128, 48},  // display 128x48: not enlarged past it
      {"sar-2-small.mp4", "setsar=2", {64, 64}, 64, 24},
      {"sar-half.mp4", "setsar=1/2", {256, 256}, 32, 48},
      {"sar-square.mp4", "setsar=1", {32, 32}, 32, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const fs::path clip =
        MakeClip(c.file, std::string("-f lavfi -i testsrc2=s=64x48:r=25 -t 0.4 -vf ") + c.filter + " -c:v libx264");
    const Rendered result = RenderVideo(clip, c.box);
    ASSERT_EQ(result.verdict, Verdict::kOk);
    EXPECT_EQ(result.picture.width, c.width);
    EXPECT_EQ(result.picture.height, c.height);
  }
}

// Mean step between neighbouring rows: combing from interlaced fields makes it large.
double RowToRowStep(const Picture& picture) {
  double sum = 0;
  for (int y = 1; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Green alone is enough, as the stripes are grey. Rows of pure black and white give 255 and
      // a flat picture 0; the picture must have at least two rows.
      sum += std::abs(int(picture.Row(y)[4 * x + 1]) - int(picture.Row(y - 1)[4 * x + 1]));
    }
  }
  return sum / ((picture.height - 1.0) * picture.width);
}

TEST(VideoDisplay, InterlacedFramesShowNoCombingWhileProgressiveStripesStay) {
  // Fields from alternating black and white moments: woven together they are pure stripes.
  const std::string flashing =
      "-f lavfi -i \"color=black:s=320x240:r=50,geq=lum='255*mod(N\\,2)':cb=128:cr=128\" -t 1 ";
  // tinterlace weaves two moments into each frame, one on the even and one on the odd rows.
  // setfield and the encoder's flags mark the result as interlaced, and only that mark tells this
  // clip from the next.
  const fs::path interlaced = MakeClip(
      "interlaced.mp4", flashing + "-vf tinterlace=interleave_top,setfield=tff -c:v libx264 -qp 4 -flags +ildct+ilme");
  // The same woven stripes, but coded (and flagged) as progressive: they are the picture.
  const fs::path progressive =
      MakeClip("progressive-stripes.mp4", flashing + "-vf tinterlace=interleave_top,setfield=prog -c:v libx264 -qp 4");
  // The box is no smaller than the 320x240 frame. Shrinking would average neighbouring rows and
  // remove the stripes from both pictures.
  const Rendered deinterlaced = RenderVideo(interlaced, {320, 320});
  ASSERT_EQ(deinterlaced.verdict, Verdict::kOk);
  ASSERT_EQ(deinterlaced.picture.width, 320);
  ASSERT_EQ(deinterlaced.picture.height, 240);
  EXPECT_LT(RowToRowStep(deinterlaced.picture), 10);
  const Rendered striped = RenderVideo(progressive, {320, 320});
  ASSERT_EQ(striped.verdict, Verdict::kOk);
  // Guards the other side: a provider that deinterlaced everything would pass the check above and
  // fail here.
  EXPECT_GT(RowToRowStep(striped.picture), 150);
}

// ---------------------------------------------------------------------------------------------
// Which frame

class VideoBlackOpening : public testing::TestWithParam<ClipCase> {};

// The clips have 50 frames. With -g 250 the whole clip is shorter than one keyframe interval, so
// seeking may lead back to the black start and decoding has to go on from there; with -g 5 a
// keyframe comes at least every 0.2 seconds.
INSTANTIATE_TEST_SUITE_P(Keyframes, VideoBlackOpening,
                         testing::Values(ClipCase{"fade-one-keyframe.mp4", "-c:v libx264 -g 250"},
                                         ClipCase{"fade-keyframe-each-5.mp4", "-c:v libx264 -g 5"},
                                         ClipCase{"fade-one-keyframe.avi", "-c:v mpeg4 -g 250"},
                                         ClipCase{"fade.webm", "-c:v libvpx-vp9 -deadline realtime -cpu-used 8 -g 12"}),
                         ClipName());

TEST_P(VideoBlackOpening, IsSkippedWithOrWithoutKeyframesInTheRest) {
  // Black for the first 40 %, then a picture.
  const std::string fade = "-f lavfi -i testsrc2=s=160x90:r=25 -t 2 -vf fade=in:st=0.8:d=0.04 ";
  const ClipCase& c = GetParam();
  const Rendered result = RenderVideo(MakeClip(c.file, fade + c.arguments));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, 160);
  // Either a black or a flat frame fails one of these two checks.
  EXPECT_GT(LumaSpread(result.picture), 30);
  EXPECT_GT(Luma(MeanColour(result.picture)), 40);
}

struct FlatCase {
  const char* file;
  const char* arguments;
  // In red, green, blue order, the same digits as the 0xRRGGBB colour in the arguments.
  Rgb colour;
  friend void PrintTo(const FlatCase& c, std::ostream* os) { *os << c.file; }
};
const FlatCase kFlat[] = {
    {"flat.mp4", "-f lavfi -i color=0x3060a0:s=96x64:r=25 -t 1 -c:v libx264", {0x30, 0x60, 0xa0}},
    {"one-frame.mp4", "-f lavfi -i color=0xc04020:s=96x64 -frames:v 1 -c:v libx264", {0xc0, 0x40, 0x20}},
    {"one-frame.avi", "-f lavfi -i color=0xc04020:s=96x64 -frames:v 1 -c:v mpeg4 -q:v 2", {0xc0, 0x40, 0x20}},
    {"one-frame.webm", "-f lavfi -i color=0x20a040:s=96x64 -frames:v 1 -c:v libvpx", {0x20, 0xa0, 0x40}},
    {"one-frame.mkv", "-f lavfi -i color=0x20a040:s=96x64 -frames:v 1 -c:v mjpeg -q:v 2", {0x20, 0xa0, 0x40}},
};

class VideoFlat : public testing::TestWithParam<FlatCase> {};

INSTANTIATE_TEST_SUITE_P(FlatAndSingleFrames, VideoFlat, testing::ValuesIn(kFlat), ClipName());

// No frame of these clips has any contrast, and some have just one frame. A search that insisted
// on a lively picture would end with nothing, so the flat frame must still be given.
TEST_P(VideoFlat, StillGivesItsPicture) {
  const FlatCase& c = GetParam();
  const Rendered result = RenderVideo(MakeClip(c.file, c.arguments));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, 96);
  EXPECT_EQ(result.picture.height, 64);
  ExpectNear(MeanColour(result.picture), c.colour, 8, "colour");
}

// The arguments of no-index.mkv end in a redirection, so the path that MakeClip adds becomes its
// target. ffmpeg then writes through its pipe output and cannot go back to fill in the index.
const ClipCase kUnindexed[] = {
    // Elementary MPEG-2 video carries no duration at all; a TS has no index to seek in.
    {"elementary.m2v", "-f lavfi -i testsrc2=s=160x90:r=25 -t 1 -c:v mpeg2video -q:v 2 -f mpeg2video"},
    {"no-index.ts", "-f lavfi -i testsrc2=s=160x90:r=25 -t 1 -c:v libx264 -f mpegts"},
    // Written to a pipe, Matroska gets neither cues nor a duration.
    {"no-index.mkv", "-f lavfi -i testsrc2=s=160x90:r=25 -t 1 -c:v libx264 -f matroska pipe:1 >"},
};

class VideoUnindexed : public testing::TestWithParam<ClipCase> {};

INSTANTIATE_TEST_SUITE_P(WithoutDurationOrIndex, VideoUnindexed, testing::ValuesIn(kUnindexed), ClipName());

TEST_P(VideoUnindexed, StreamGivesItsFirstPicture) {
  const ClipCase& c = GetParam();
  const Rendered result = RenderVideo(MakeClip(c.file, c.arguments));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, 160);
  // Without a duration there is no position to aim for, and the source shows its pattern from the
  // start, so the first picture is good enough to pass.
  EXPECT_GT(LumaSpread(result.picture), 30);
}

// ---------------------------------------------------------------------------------------------
// Cover art and audio

struct CoverCase {
  const char* file;
  // Comes first on the command line and is therefore input 0; the cover is input 1.
  const char* input;
  const char* encoding;
  friend void PrintTo(const CoverCase& c, std::ostream* os) { *os << c.file; }
};
const char* const kTone = "-f lavfi -i sine=d=0.5";
const char* const kMovie = "-f lavfi -i color=lime:s=64x48:r=25:d=0.5";  // green frames
// attached_pic goes on the cover's stream, counted among the video streams: number 0 beside a
// tone, number 1 beside a movie. Encoders are chosen per stream for the same reason.
const CoverCase kCovers[] = {
    {"cover.mp3", kTone, "-c:a libmp3lame -c:v png -disposition:v:0 attached_pic -id3v2_version 3"},
    {"cover.m4a", kTone, "-c:a aac -c:v png -disposition:v:0 attached_pic"},
    {"cover-jpeg.m4a", kTone, "-c:a aac -c:v mjpeg -disposition:v:0 attached_pic"},
    // Decoded at half scale, still fitted from the full size.
    {"cover-large-jpeg.mp3", kTone, "-c:a libmp3lame -c:v mjpeg -disposition:v:0 attached_pic -vf scale=1200:800"},
    {"cover.flac", kTone, "-c:a flac -c:v png -disposition:v:0 attached_pic"},
    // A movie with a poster: the poster wins over the frames.
    {"cover-and-video.mp4", kMovie, "-c:v:0 libx264 -c:v:1 png -disposition:v:1 attached_pic"},
    {"cover-and-video.mkv", kMovie, "-c:v:0 libx264 -c:v:1 png -disposition:v:1 attached_pic"},
};

class VideoCoverArt : public testing::TestWithParam<CoverCase> {};

INSTANTIATE_TEST_SUITE_P(Containers, VideoCoverArt, testing::ValuesIn(kCovers), ClipName());

TEST_P(VideoCoverArt, AttachedPictureIsShownFirst) {
  const fs::path cover = MakeClip("cover.png", "-f lavfi -i color=red:s=300x200 -frames:v 1");
  const CoverCase& c = GetParam();
  // -map 0 -map 1 takes both inputs whole; left to itself ffmpeg would keep one video stream and
  // drop either the movie or the cover.
  const std::string arguments = std::string(c.input) + " -i '" + cover.string() + "' -map 0 -map 1 " + c.encoding;
  const Rendered result = RenderVideo(MakeClip(c.file, arguments));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, 256);
  // 200 * 256 / 300 = 170.7, rounded to 171. The 1200x800 cover has the same shape and so the same
  // result.
  EXPECT_EQ(result.picture.height, 171);
  // The movie's frames are green, so red also shows that the cover was preferred to them.
  ExpectNear(MeanColour(result.picture), {255, 0, 0}, 12, "cover colour");
}

class VideoAudioOnly : public testing::TestWithParam<ClipCase> {};

INSTANTIATE_TEST_SUITE_P(CoverArt, VideoAudioOnly,
                         testing::Values(ClipCase{"plain.mp3",
                                                  "-f lavfi -i sine=d=0.5 -c:a libmp3lame -id3v2_version 3"},
                                         ClipCase{"plain.m4a", "-f lavfi -i sine=d=0.5 -c:a aac"},
                                         ClipCase{"plain.flac", "-f lavfi -i sine=d=0.5 -c:a flac"},
                                         ClipCase{"plain.ogg", "-f lavfi -i sine=d=0.5 -c:a libvorbis"},
                                         ClipCase{"plain.wav", "-f lavfi -i sine=d=0.5 -c:a pcm_s16le"}),
                         ClipName());

TEST_P(VideoAudioOnly, WithoutAPictureFails) {
  const Rendered result = RenderVideo(MakeClip(GetParam().file, GetParam().arguments));
  // Any refusal will do here; what counts is that no picture is made up for a file with sound
  // alone.
  EXPECT_NE(result.verdict, Verdict::kOk);
  EXPECT_TRUE(result.picture.Empty());
}

// ---------------------------------------------------------------------------------------------
// HDR

TEST(VideoHdr, PqAndHlgClipsKeepTheirHuesInSdr) {
  // SDR bars re-encoded as HDR10 (PQ) and HLG, BT.2020, 10-bit HEVC.
  const std::string bars = "-f lavfi -i smptebars=s=176x144:r=25,format=gbrpf32le -t 0.2 ";
  // States the colour space in the stream. The pixels are converted separately by toHdr, and both
  // must agree or the clip would be shown wrongly through no fault of the decoder.
  const std::string tags =
      " -c:v libx265 -x265-params log-level=none -pix_fmt yuv420p10le -color_primaries bt2020 "
      "-colorspace bt2020nc -color_range tv ";
  // Ends in t= so that the name of the transfer curve can be added for each clip. npl=100 puts the
  // white of the SDR bars at 100 nits.
  const std::string toHdr = "-vf zscale=tin=bt709:pin=bt709:min=bt709:rin=full:npl=100:p=bt2020:m=bt2020nc:r=tv:t=";
  const fs::path pq = MakeClip("pq.mp4", bars + toHdr + "smpte2084,format=yuv420p10le" + tags + "-color_trc smpte2084");
  const fs::path hlg =
      MakeClip("hlg.mp4", bars + toHdr + "arib-std-b67,format=yuv420p10le" + tags + "-color_trc arib-std-b67");
  const ReferenceBars reference = RenderSource("smptebars=s=176x144", 176, 144);
  // Source and target have the same size, so this only turns the RGB rows into a Picture.
  const Picture expected = Downscale(reference.rgb.data(), 176 * 3, 176, 144, RowFormat::kRgb8, 176, 144);
  for (const fs::path& clip : {pq, hlg}) {
    SCOPED_TRACE(clip.filename().string());
    const Rendered result = RenderVideo(clip);
    ASSERT_EQ(result.verdict, Verdict::kOk);
    ASSERT_EQ(result.picture.width, 176);
    for (int bar = 0; bar < 7; ++bar) {
      const double x0 = (bar + 0.3) / 7, x1 = (bar + 0.7) / 7;
      const Rgb got = MeanColour(result.picture, x0, 0.2, x1, 0.5);
      const Rgb want = MeanColour(expected, x0, 0.2, x1, 0.5);
      SCOPED_TRACE("bar " + std::to_string(bar));
      // Each channel is on or off in the bars: the same ones must be on, clearly apart. (An off
      // channel keeps a little light: the fixture's trip through BT.2020 and back is not exact.)
      const std::pair<double, double> channels[] = {{got.r, want.r}, {got.g, want.g}, {got.b, want.b}};
      for (const auto& [value, wanted] : channels) {
        // The limits leave a gap from 45 to 80, so a channel cannot pass as both on and off. Exact
        // values are not asked for, as tone mapping changes the brightness.
        if (wanted > 128) {
          EXPECT_GT(value, 80);
        } else {
          EXPECT_LT(value, 45);
        }
      }
      if (bar == 0) {  // the grey bar stays grey
        EXPECT_NEAR(got.r, got.g, 6);
        EXPECT_NEAR(got.b, got.g, 6);
      }
    }
  }
}

TEST(VideoHdr, ToneMapKeepsGreysNeutralAndOrderAndFitsBrightness) {
  struct Case {
    HdrTransfer transfer;
    double peak;
  };
  for (const Case c : {Case{HdrTransfer::kPq, 1000}, Case{HdrTransfer::kPq, 4000}, Case{HdrTransfer::kHlg, 1000}}) {
    SCOPED_TRACE(c.transfer == HdrTransfer::kPq ? "PQ" : "HLG");
    std::vector<std::uint16_t> ramp;
    for (int level = 0; level <= 64; ++level) {
      // 65 even steps up to 64 * 1023 = 65472, just short of the largest 16-bit value 65535.
      const auto code = static_cast<std::uint16_t>(level * 1023);
      ramp.insert(ramp.end(), {code, code, code});
    }
    const Picture out = ToneMapToSdr(ramp, 65, 1, {c.transfer, true, c.peak});
    ASSERT_EQ(out.width, 65);
    // Below any possible value, so the first pixel passes the comparison. From then on each level
    // must be at least as bright as the one before; equal neighbours are allowed.
    int previous = -1;
    for (int x = 0; x < 65; ++x) {
      const std::uint8_t* px = out.Row(0) + 4 * x;
      // Red and blue may be off by one from rounding; more would give the grey a tint.
      EXPECT_LE(std::abs(px[0] - px[2]), 1) << "level " << x;
      EXPECT_LE(std::abs(px[1] - px[2]), 1) << "level " << x;
      EXPECT_EQ(px[3], 255);
      EXPECT_GE(px[1], previous) << "level " << x;
      previous = px[1];
    }
    EXPECT_LE(out.Row(0)[1], 2);             // black stays black
    // Pixel 64 is the last of the ramp, and + 1 picks its green byte.
    EXPECT_GE(out.Row(0)[4 * 64 + 1], 200);  // the top of the signal is near white
  }
  // A PQ grey at 100 nits (SDR white) lands in the upper middle, not at either end.
  const std::vector<std::uint16_t> white(3, static_cast<std::uint16_t>(0.5081 * 65535));
  const Picture sdrWhite = ToneMapToSdr(white, 1, 1, {HdrTransfer::kPq, true, 1000});
  EXPECT_GT(sdrWhite.bgra[1], 110);
  EXPECT_LT(sdrWhite.bgra[1], 220);
  // BT.2020 green is more saturated than sRGB's: still green after the gamut change.
  const std::vector<std::uint16_t> green = {0, static_cast<std::uint16_t>(0.6 * 65535), 0};
  const Picture sdrGreen = ToneMapToSdr(green, 1, 1, {HdrTransfer::kPq, true, 1000});
  EXPECT_GT(sdrGreen.bgra[1], 150);
  // The input is red, green, blue but the output starts with blue, so 0 and 2 are the channels
  // that have to stay dark.
  EXPECT_LT(sdrGreen.bgra[0], 20);
  EXPECT_LT(sdrGreen.bgra[2], 20);
}

// ---------------------------------------------------------------------------------------------
// Hostile files

// 160x90 clips with a keyframe every 10 frames, in each container.
struct Container {
  const char* name;
  const char* file;
  const char* codec;
  friend void PrintTo(const Container& c, std::ostream* os) { *os << c.name; }
};
// faststart puts the MP4's index ahead of the pictures. At its usual place at the end it would be
// missing from each shortened file, and no cut would leave anything to decode.
const Container kContainers[] = {{"Mp4", "whole.mp4", "-c:v libx264 -g 10 -movflags +faststart"},
                                 {"Avi", "whole.avi", "-c:v mpeg4 -g 10"},
                                 {"Mkv", "whole.mkv", "-c:v libx264 -g 10"},
                                 {"Wmv", "whole.wmv", "-c:v wmv2 -g 10"}};

struct Kept {
  const char* name;
  // The part of the file's bytes that is left, counted from the start.
  double fraction;
  friend void PrintTo(const Kept& k, std::ostream* os) { *os << k.name; }
};
const Kept kKept[] = {{"TwoPercent", 0.02},
                      {"TenPercent", 0.1},
                      {"ThirtyFivePercent", 0.35},
                      {"SeventyPercent", 0.7},
                      {"NinetySevenPercent", 0.97}};

class VideoTruncated : public testing::TestWithParam<std::tuple<Container, Kept>> {};

INSTANTIATE_TEST_SUITE_P(Hostile, VideoTruncated,
                         testing::Combine(testing::ValuesIn(kContainers), testing::ValuesIn(kKept)), test::PairName());

TEST_P(VideoTruncated, FailsCleanlyOrGivesAFittedPicture) {
  const auto& [container, kept] = GetParam();
  const fs::path clip =
      MakeClip(container.file, std::string("-f lavfi -i testsrc2=s=160x90:r=25 -t 2 ") + container.codec);
  const std::string bytes = ReadFile(clip);
  // Rounded down, so at least one byte is lost: 0.97 of 100000 bytes leaves 97000.
  const auto length = static_cast<std::size_t>(kept.fraction * static_cast<double>(bytes.size()));
  // Length and extension together make the name, so cuts of different containers do not overwrite
  // one another even at equal lengths.
  const fs::path cut = WriteFile("cut-" + std::to_string(length) + clip.extension().string(), bytes.substr(0, length));
  const Rendered result = RenderVideo(cut);
  // Where the cut falls decides which of the two it is. kNotMine is wrong in either case, as the
  // start that identifies the container is still there.
  EXPECT_TRUE(result.verdict == Verdict::kBroken || result.verdict == Verdict::kOk);
  if (result.verdict == Verdict::kOk) {
    // A picture rescued from part of a file must still have the full size of the clip, which fits
    // in the box unchanged.
    EXPECT_EQ(result.picture.width, 160);
    EXPECT_EQ(result.picture.height, 90);
  }
}

struct Magic {
  const char* name;
  // Just enough for the container to be recognised; the noise follows directly after it.
  std::string bytes;
  friend void PrintTo(const Magic& m, std::ostream* os) { *os << m.name; }
};

class VideoNoise : public testing::TestWithParam<Magic> {};

INSTANTIATE_TEST_SUITE_P(
    Hostile, VideoNoise,
    testing::Values(Magic{"Avi", Literal("RIFF\xF0\xFF\x03\0AVI LIST")},
                    Magic{"Mp4", Literal("\0\0\0\x18"
                                         "ftypisom\0\0\0\0isom")},
                    Magic{"Asf", Literal("\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C")},
                    Magic{"Matroska", Literal("\x1A\x45\xDF\xA3")}, Magic{"MpegProgram", Literal("\0\0\x01\xBA")},
                    Magic{"Flv", Literal("FLV\x01\x05\0\0\0\x09")}, Magic{"Ogg", Literal("OggS")},
                    Magic{"Id3", Literal("ID3\x03\0\0\0\0\0\0")}),
    test::CaseName());

TEST_P(VideoNoise, BehindAContainerMagicFails) {
  // The same seed for each container, so the magic is the only difference between the files.
  std::mt19937 random(7);
  std::string noise(256 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  const Rendered result = RenderVideo(WriteFile(std::string("noise-") + GetParam().name, GetParam().bytes + noise));
  // The magic makes the file the provider's own, so it has to report it broken. Finding a picture
  // in the noise or passing the file on would both be wrong.
  EXPECT_EQ(result.verdict, Verdict::kBroken);
}

TEST(VideoHostile, AbsurdDeclaredSizeIsRefused) {
  std::string mp4 = ReadFile(MakeClip("sized.mp4", std::string(kBars) + " -c:v libx264"));
  // The search starts at stsd because avc1 can also stand in the list of brands at the start of
  // the file; patching there would leave the size as it was. If stsd is missing the result is npos
  // and the next line stops the test.
  const std::size_t entry = mp4.find("avc1", mp4.find("stsd"));
  ASSERT_NE(entry, std::string::npos);
  // The visual sample entry's 16-bit width and height, claiming 60000 x 60000.
  for (const std::size_t at : {entry + 28, entry + 30}) {
    // Width is 28 bytes after the entry's type and height 30, highest byte first: 0xEA60 is 60000.
    // At 4 bytes a pixel such a frame would take 14.4 GB.
    mp4[at] = static_cast<char>(0xEA);
    mp4[at + 1] = static_cast<char>(0x60);
  }
  const Rendered result = RenderVideo(WriteFile("absurd.mp4", mp4));
  // The coded stream still has its true size of 176x144, so the refusal has to come from the size
  // declared in the container.
  EXPECT_EQ(result.verdict, Verdict::kBroken);
}

}  // namespace
}  // namespace gp
