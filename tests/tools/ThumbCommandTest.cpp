#include "tools/thumb/ThumbCommand.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "platform/posix/UniqueFd.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp::thumb {
namespace {

using gp::test::ScratchDir;

struct Outcome {
  int code;
  std::string out, err;
};

Outcome Thumb(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int code = RunThumbCommand(args, out, err);
  return {code, out.str(), err.str()};
}

std::string Marker() {
  static const std::string path = [] {
    const auto p = ScratchDir() / "cli-marker.png";
    EXPECT_TRUE(gp::test::WritePng(p, gp::test::MakeMarkerImage(200, 100)));
    return p.string();
  }();
  return path;
}

TEST(ThumbCommand, UsageErrorsExitTwoWithAReason) {
  const std::string out = (ScratchDir() / "never.png").string();
  struct Row {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Row> rows = {
      {{}, "expected INPUT and OUTPUT"},
      {{Marker()}, "expected INPUT and OUTPUT"},
      {{Marker(), out, "extra"}, "expected INPUT and OUTPUT"},
      {{"--width", "abc", Marker(), out}, "'abc' is not a valid integer value"},
      {{"--width", "25.6", "--height", "x", Marker(), out}, "'25.6' is not a valid integer value"},
      {{"--height=", Marker(), out}, "'' is not a valid integer value"},
      {{"--width"}, "--width needs a value"},
      {{"--sideways", Marker(), out}, "unknown option --sideways"},
      {{Marker(), Marker()}, "OUTPUT must not be INPUT"},
  };
  for (const Row& row : rows) {
    const Outcome o = Thumb(row.args);
    EXPECT_EQ(o.code, kExitUsage) << row.message;
    EXPECT_NE(o.err.find(row.message), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("usage:"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST(ThumbCommand, WritesRgbaWithTransparencyAndRgbWithout) {
  for (const bool transparency : {true, false}) {
    const auto out = ScratchDir() / (transparency ? "rgba.png" : "rgb.png");
    std::vector<std::string> args = {"--width", " 96", "--height", "$20", Marker(), out.string()};
    if (!transparency) args.insert(args.begin(), "--no-transparency");
    const Outcome o = Thumb(args);
    ASSERT_EQ(o.code, kExitThumbnail) << o.err;
    int channels = 0;
    const auto image = gp::test::ReadPng(out, &channels);
    EXPECT_EQ(channels, transparency ? 4 : 3);
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 32);
    EXPECT_GT(image.At(63, 0)[0], 200) << "row 0 on top: red";
    EXPECT_GT(image.At(63, 31)[2], 200) << "bottom: blue";
    EXPECT_EQ(image.At(0, 0)[3], transparency ? 0 : 255);
  }
}

TEST(ThumbCommand, NoThumbnailExitsOneAndLeavesTheOutputAlone) {
  const auto tiny = ScratchDir() / "tiny8.png";
  ASSERT_TRUE(gp::test::WritePng(tiny, gp::test::MakeMarkerImage(8, 8)));
  const auto text = gp::test::WriteScratchFile("words.png", "not a picture");
  const auto out = gp::test::WriteScratchFile("keep.png", "previous content");
  for (const auto& input : {tiny, text}) {
    const Outcome o = Thumb({input.string(), out.string()});
    EXPECT_EQ(o.code, kExitNoThumbnail);
    EXPECT_EQ(o.err, "Error loading thumbnail.\n");
  }
  EXPECT_EQ(std::filesystem::file_size(out), std::string("previous content").size());
}

TEST(ThumbCommand, ReplacesAnOldOutputAtomicallyAndAcceptsDashNamesAfterDoubleDash) {
  const auto dir = ScratchDir() / "atomic";
  std::filesystem::create_directories(dir);
  const auto dashed = dir / "-input.png";
  std::filesystem::copy_file(Marker(), dashed);
  const auto out = gp::test::WriteScratchFile("atomic/out.png", "old");
  const Outcome o = Thumb({"--", dashed.string(), out.string()});
  ASSERT_EQ(o.code, kExitThumbnail) << o.err;
  EXPECT_EQ(gp::test::ReadPng(out).width, 200);
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) ++files;
  EXPECT_EQ(files, 2) << "no temporary file is left behind";
}

// An output that is no regular file (a pipe here; /dev/null or /dev/stdout in use) is written
// into and stays what it was.
TEST(ThumbCommand, WritesIntoAPipeRatherThanReplacingIt) {
  const auto dir = ScratchDir() / "pipe-output";
  std::filesystem::create_directories(dir);
  const auto pipe = dir / "out.fifo";
  std::filesystem::remove(pipe);
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The read end is open before the tool runs, and a thumbnail fits in the pipe's buffer.
  const UniqueFd readEnd(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_TRUE(readEnd);
  const Outcome o = Thumb({Marker(), pipe.string()});
  EXPECT_EQ(o.code, kExitThumbnail) << o.err;
  char head[8] = {};
  EXPECT_EQ(::read(readEnd.get(), head, sizeof head), 8);
  EXPECT_EQ(std::string(head, 8), "\x89PNG\r\n\x1a\n");
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the pipe was replaced";
}

}  // namespace
}  // namespace gp::thumb
