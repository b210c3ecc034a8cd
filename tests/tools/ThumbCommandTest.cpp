/*
 * Runs the thumbnail command in many ways and checks what a caller sees: the exit code, the error
 * text and the output file. Thumb() takes an argument list and returns an Outcome; where a PNG is
 * expected, ReadPng reads it back from disk so that size, channels and single pixels can be
 * compared, after an ASSERT on the exit code. Tables of rows feed the parameterized suites, while
 * cases that need special files build them in the test body. The tests share the folder of
 * ScratchDir() under fixed names, so those that count entries or create links and pipes clear old
 * ones first.
 */
#include "tools/thumb/ThumbCommand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "base/UniqueFd.h"
#include "tests/support/CaseNames.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"
#include "tests/tools/ThumbRun.h"

namespace gp::thumb {
namespace {

using gp::test::ScratchDir;

std::string Marker() { return MarkerPicture().string(); }

// A usage error: arguments where "{marker}" stands for a picture and "{out}" for an output
// that must never be written.
struct UsageRow {
  const char* name;
  std::vector<std::string> args;
  // Looked for as a part of the error text, so a row need not repeat the whole output.
  std::string message;
  // GoogleTest finds this by argument-dependent lookup and prints the row's name in failures
  // instead of its raw bytes.
  friend void PrintTo(const UsageRow& row, std::ostream* os) { *os << row.name; }
};

// Rows with two faults also pin the order of checks: with both 25.6 and x given, the message must
// name 25.6.
const UsageRow kUsageErrors[] = {
    {"NoArguments", {}, "expected INPUT and OUTPUT"},
    {"InputAlone", {"{marker}"}, "expected INPUT and OUTPUT"},
    {"OneArgumentTooMany", {"{marker}", "{out}", "extra"}, "expected INPUT and OUTPUT"},
    {"WidthNotANumber", {"--width", "abc", "{marker}", "{out}"}, "'abc' is not a valid integer value"},
    {"FirstBadValueNamed",
     {"--width", "25.6", "--height", "x", "{marker}", "{out}"},
     "'25.6' is not a valid integer value"},
    {"EmptyValueAfterEquals", {"--height=", "{marker}", "{out}"}, "'' is not a valid integer value"},
    {"OptionWithoutValue", {"--width"}, "--width needs a value"},
    {"UnknownOption", {"--sideways", "{marker}", "{out}"}, "unknown option --sideways"},
    {"OutputIsInput", {"{marker}", "{marker}"}, "OUTPUT must not be INPUT"},
};

class ThumbUsage : public testing::TestWithParam<UsageRow> {};

TEST_P(ThumbUsage, ExitsTwoWithAReason) {
  const std::string out = (ScratchDir() / "never.png").string();
  std::vector<std::string> args = GetParam().args;
  // Only an argument that is wholly a placeholder is replaced; one embedded in a longer argument
  // would reach the command as written.
  for (std::string& arg : args) {
    if (arg == "{marker}") arg = Marker();
    if (arg == "{out}") arg = out;
  }
  const Outcome o = Thumb(args);
  EXPECT_EQ(o.code, kExitUsage);
  EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("usage:"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(out));
}

INSTANTIATE_TEST_SUITE_P(UsageErrors, ThumbUsage, testing::ValuesIn(kUsageErrors), gp::test::CaseName());

class ThumbTransparency : public testing::TestWithParam<bool> {};

TEST_P(ThumbTransparency, WritesRgbaWithTransparencyAndRgbWithout) {
  const bool transparency = GetParam();
  const auto out = ScratchDir() / (transparency ? "rgba.png" : "rgb.png");
  // The numbers may have a leading blank or be hexadecimal: $20 is 32. The 2:1 picture must fit in
  // 96 by 32, so height decides and the result is 64 by 32.
  std::vector<std::string> args = {"--width", " 96", "--height", "$20", Marker(), out.string()};
  // Goes to the front to stand among the options, ahead of INPUT and OUTPUT.
  if (!transparency) args.insert(args.begin(), "--no-transparency");
  const Outcome o = Thumb(args);
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  int channels = 0;
  const auto image = gp::test::ReadPng(out, &channels);
  // The channel count is that of the file, whereas At() gives four values per pixel even for RGB,
  // with alpha 255.
  EXPECT_EQ(channels, transparency ? 4 : 3);
  EXPECT_EQ(image.width, 64);
  EXPECT_EQ(image.height, 32);
  EXPECT_GT(image.At(63, 0)[0], 200) << "row 0 on top: red";
  EXPECT_GT(image.At(63, 31)[2], 200) << "bottom: blue";
  EXPECT_EQ(image.At(0, 0)[3], transparency ? 0 : 255);
}

INSTANTIATE_TEST_SUITE_P(Alpha, ThumbTransparency, testing::Bool(), [](const testing::TestParamInfo<bool>& param) {
  return std::string(param.param ? "WithTransparency" : "WithoutTransparency");
});

// With transparency asked for, an alpha that is opaque everywhere is left out of the file, and
// one pixel short of opaque keeps it.
TEST(ThumbOpaqueAlpha, IsWrittenAsRgbOnlyWhenNothingIsSeeThrough) {
  for (const int corner : {255, 254}) {
    gp::test::RgbaImage opaque = gp::test::MakeMarkerImage(200, 100);
    // Alpha is the fourth byte of each RGBA pixel, hence the start at 3 and the step of 4.
    for (std::size_t i = 3; i < opaque.rgba.size(); i += 4) opaque.rgba[i] = 255;
    // Its own square, so that the 2:1 shrink keeps it a pixel of the thumbnail's.
    for (int y = 0; y < 2; ++y) {
      // Four equal pixels shrink to one of the same value. Were only one of them 254, an averaging
      // shrink would give 254.75, which rounds to 255 and hides the case. The last byte set, for x
      // = 1 and y = 1, is (200 + 1) * 4 + 3 = 807.
      for (int x = 0; x < 2; ++x)
        opaque.rgba[(static_cast<std::size_t>(y) * 200 + x) * 4 + 3] = static_cast<std::uint8_t>(corner);
    }
    const auto input = ScratchDir() / ("opaque-" + std::to_string(corner) + ".png");
    ASSERT_TRUE(gp::test::WritePng(input, opaque));
    const auto out = ScratchDir() / ("opaque-" + std::to_string(corner) + "-thumb.png");
    const Outcome o = Thumb({"--no-cache", "--size", "100", input.string(), out.string()});
    ASSERT_EQ(o.code, kExitThumbnail) << o.err;
    int channels = 0;
    const auto image = gp::test::ReadPng(out, &channels);
    EXPECT_EQ(channels, corner == 255 ? 3 : 4) << "corner alpha " << corner;
    ASSERT_EQ(image.width, 100);
    EXPECT_EQ(image.At(0, 0)[3], corner);
    EXPECT_GT(image.At(99, 0)[0], 200) << "red on top";
    EXPECT_GT(image.At(99, 49)[2], 200) << "blue below";
  }
}

// Inputs that have no thumbnail: a picture too small for one, and text.
struct NoThumbnailRow {
  const char* name;
  // A function rather than a path, so that the input is made when its test runs and not while the
  // table is initialized.
  std::filesystem::path (*make)();
  friend void PrintTo(const NoThumbnailRow& row, std::ostream* os) { *os << row.name; }
};

const NoThumbnailRow kNoThumbnail[] = {
    {"TinyPicture",
     [] {
       const auto tiny = ScratchDir() / "tiny8.png";
       // EXPECT and not ASSERT, since a fatal assertion returns without a value and would not
       // compile in a function that returns a path.
       EXPECT_TRUE(gp::test::WritePng(tiny, gp::test::MakeMarkerImage(8, 8)));
       return tiny;
     }},
    {"Text", [] { return gp::test::WriteScratchFile("words.png", "not a picture"); }},
};

class ThumbWithout : public testing::TestWithParam<NoThumbnailRow> {};

TEST_P(ThumbWithout, ExitsOneAndLeavesTheOutputAlone) {
  const auto input = GetParam().make();
  const auto out = gp::test::WriteScratchFile("keep.png", "previous content");
  const Outcome o = Thumb({input.string(), out.string()});
  EXPECT_EQ(o.code, kExitNoThumbnail);
  EXPECT_EQ(o.err, "Error loading thumbnail.\n");
  // An output truncated before the input proved unusable would have 0 bytes here instead of 16.
  EXPECT_EQ(std::filesystem::file_size(out), std::string("previous content").size());
}

INSTANTIATE_TEST_SUITE_P(NoThumbnail, ThumbWithout, testing::ValuesIn(kNoThumbnail), gp::test::CaseName());

TEST(ThumbCommand, WritesANewOutputAtomicallyAndAcceptsDashNamesAfterDoubleDash) {
  const auto dir = ScratchDir() / "atomic";
  // A leftover from an earlier run would upset the count below, and copy_file fails if its target
  // exists.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto dashed = dir / "-input.png";
  std::filesystem::copy_file(Marker(), dashed);
  const auto out = dir / "out.png";
  const Outcome o = Thumb({"--", dashed.string(), out.string()});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  EXPECT_EQ(gp::test::ReadPng(out).width, 200);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2) << "no temporary file is left behind";
}

// A thumbnailer's %o exists already, made by the program that runs us, which reads it through
// the descriptor it keeps open (as tumbler does): the PNG must land in that file, cut to its size.
TEST(ThumbCommand, WritesIntoAnExistingOutputInPlace) {
  // Far longer than the PNG to come, so that a missing truncation shows in the size.
  const auto out = gp::test::WriteScratchFile("in-place.png", std::string(100000, 'x'));
  const UniqueFd held(::open(out.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(held);
  struct stat before {};
  ASSERT_EQ(::fstat(held.get(), &before), 0);
  const Outcome o = Thumb({Marker(), out.string()});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  struct stat after {};
  // Looked up by path, while the earlier inode came from the open descriptor: a file renamed over
  // the output would differ.
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "replaced by another file";
  ASSERT_EQ(::fstat(held.get(), &after), 0);
  EXPECT_LT(after.st_size, 100000) << "the old bytes past the PNG are cut";
  char head[8] = {};
  // Reads at offset 0 whatever the descriptor's position, as the program holding it would see the
  // file.
  EXPECT_EQ(::pread(held.get(), head, sizeof head, 0), 8);
  EXPECT_EQ(std::string(head, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(gp::test::ReadPng(out).width, 200);
}

// An output that is no regular file (a pipe here; /dev/null or /dev/stdout in use) is written
// into and stays what it was.
TEST(ThumbCommand, WritesIntoAPipeRatherThanReplacingIt) {
  const auto dir = ScratchDir() / "pipe-output";
  std::filesystem::create_directories(dir);
  const auto pipe = dir / "out.fifo";
  // mkfifo fails if the name is already taken.
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The read end is open before the tool runs, and a thumbnail fits in the pipe's buffer.
  const UniqueFd readEnd(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // O_NONBLOCK lets the open return while there is no writer; a blocking one would wait here
  // forever, as the tool starts only afterwards.
  ASSERT_TRUE(readEnd);
  const Outcome o = Thumb({Marker(), pipe.string()});
  EXPECT_EQ(o.code, kExitThumbnail) << o.err;
  char head[8] = {};
  // The bytes stay in the pipe after the tool closes its end because this read end is still open.
  EXPECT_EQ(::read(readEnd.get(), head, sizeof head), 8);
  EXPECT_EQ(std::string(head, 8), "\x89PNG\r\n\x1a\n");
  struct stat info {};
  // lstat looks at the name itself, so a link put in the pipe's place would not pass for it.
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
}

}  // namespace
}  // namespace gp::thumb

namespace gp::thumb {
namespace {

// An opaque 8 by 8 square of one colour: 64 pixels, 256 bytes.
gp::test::RgbaImage Plain(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  gp::test::RgbaImage image{8, 8, {}};
  for (int i = 0; i < 64; ++i) image.rgba.insert(image.rgba.end(), {r, g, b, 255});
  return image;
}

// A drawing's images are drawn from beside it and from below its folder, as librsvg would; one
// it names outside its folder, by ".." or through a link, stays out of reach like every other
// file there.
TEST(ThumbDrawing, DrawsTheImagesItNamesBesideItAndNoneFromOutsideItsFolder) {
  const auto root = ScratchDir() / "drawing-references";
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root / "drawing" / "parts");
  std::filesystem::create_directories(root / "outside");
  ASSERT_TRUE(gp::test::WritePng(root / "drawing" / "red.png", Plain(255, 0, 0)));
  ASSERT_TRUE(gp::test::WritePng(root / "drawing" / "parts" / "green.png", Plain(0, 255, 0)));
  ASSERT_TRUE(gp::test::WritePng(root / "outside" / "blue.png", Plain(0, 0, 255)));
  // The target is resolved from the link's own folder, so it does reach blue.png; a blank square
  // is then not due to a dangling link.
  std::filesystem::create_symlink("../outside/blue.png", root / "drawing" / "link.png");
  const auto drawing = root / "drawing" / "four.svg";
  // The temporary stream is destroyed at the end of this statement, which closes the file before
  // the tool reads it.
  std::ofstream(drawing) << "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='10'>"
                            "<image href='red.png' x='0' width='10' height='10'/>"
                            "<image href='parts/green.png' x='10' width='10' height='10'/>"
                            "<image href='../outside/blue.png' x='20' width='10' height='10'/>"
                            "<image href='link.png' x='30' width='10' height='10'/></svg>";
  const auto out = ScratchDir() / "drawing-references.png";
  const Outcome o = Thumb({"--no-cache", "--width", "40", "--height", "10", drawing.string(), out.string()});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  const auto image = gp::test::ReadPng(out);
  // At 40 wide the drawing is rendered 1:1, so its x coordinates are pixel columns below.
  ASSERT_EQ(image.width, 40);
  struct Expected {
    int x;
    std::array<int, 4> rgba;
  };
  // Each probe is at the middle of a 10-pixel square, away from blended edges. The two outside
  // images must leave clear pixels, where a loaded one would give 0, 0, 255, 255.
  for (const Expected& e : {Expected{5, {255, 0, 0, 255}}, Expected{15, {0, 255, 0, 255}}, Expected{25, {0, 0, 0, 0}},
                            Expected{35, {0, 0, 0, 0}}}) {
    const std::uint8_t* pixel = image.At(e.x, 5);
    // The extra parentheses keep the macro from splitting its argument at the commas within the
    // braces.
    EXPECT_EQ((std::array<int, 4>{pixel[0], pixel[1], pixel[2], pixel[3]}), e.rgba) << "at x = " << e.x;
  }
}

}  // namespace
}  // namespace gp::thumb
