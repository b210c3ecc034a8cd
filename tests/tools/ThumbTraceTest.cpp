// GLIMMERPANE_TRACE through the real program: each refusal is one line on standard error that
// names the provider and its reason, and without the variable nothing more is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp::thumb {
namespace {

namespace fs = std::filesystem;
using gp::test::Run;
using gp::test::ScratchDir;
using gp::test::WriteScratchFile;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = 0;
  std::string err;
};

// Runs the program (from bin, or as given) on input with the environment prefix env.
Outcome RunThumb(const std::string& env, const fs::path& input,
                 const std::string& program = GP_BIN_DIR "/glimmerpane-thumb") {
  const fs::path err = ScratchDir() / "trace.err";
  const std::string command = env + " '" + program + "' '" + input.string() + "' '" +
                              (ScratchDir() / "trace-out.png").string() + "' 2> '" + err.string() + "'";
  const int status = Run(command);
  return {status, ReadText(err)};
}

// The one line of text that names the provider's verdict on the file.
std::string VerdictLine(const std::string& err, const fs::path& input, const std::string& provider) {
  const std::string prefix = "glimmerpane: " + input.string() + ": " + provider + ": ";
  std::string found;
  std::size_t at = 0;
  for (std::size_t end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    if (line.rfind(prefix, 0) != 0) continue;
    EXPECT_TRUE(found.empty()) << "two verdict lines:\n" << err;
    found = line.substr(prefix.size());
  }
  return found;
}

fs::path UnknownCodecVideo() {
  const fs::path made = ScratchDir() / "mpeg4.avi";
  EXPECT_EQ(Run("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -c:v mpeg4 '" + made.string() + "'"), 0);
  // The codec tag (FMP4 in the stream header and the format) renamed to one no decoder knows:
  // the container still reads, the stream cannot be decoded.
  std::string bytes = ReadText(made);
  for (std::size_t at; (at = bytes.find("FMP4")) != std::string::npos;) bytes.replace(at, 4, "QQQQ");
  return WriteScratchFile("unknown-codec.avi", bytes);
}

TEST(ThumbTrace, EachRefusalIsOneLineNamingTheProviderAndWhy) {
  struct Case {
    const char* name;
    fs::path input;
    const char* provider;
    const char* why;  // a part of the reason
    int status;
  };
  const fs::path pngAsJpeg = ScratchDir() / "picture.jpg";
  ASSERT_TRUE(gp::test::WritePng(pngAsJpeg, gp::test::MakeMarkerImage(40, 20)));
  const Case cases[] = {
      {"broken SVG",
       WriteScratchFile("broken.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'><g><rect/></svg>"),
       "SVG", "librsvg: ", 1},
      {"PNG named .jpg", pngAsJpeg, "PNG", "rendered 40x20", 0},
      {"video of an unknown codec", UnknownCodecVideo(), "video", "no decoder for the video codec", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome traced = RunThumb("GLIMMERPANE_TRACE=1", c.input);
    EXPECT_EQ(traced.status, c.status);
    EXPECT_NE(VerdictLine(traced.err, c.input, c.provider).find(c.why), std::string::npos) << traced.err;
    // Without the variable the program says what it always said, and no more.
    const Outcome plain = RunThumb("GLIMMERPANE_TRACE=", c.input);
    EXPECT_EQ(plain.status, c.status);
    EXPECT_EQ(plain.err, c.status == 0 ? "" : "Error loading thumbnail.\n");
  }
}

TEST(ThumbTrace, AMissingModuleIsNamedWithTheLoadersReason) {
  // The program, its libraries and the host, without the modules beside them.
  const fs::path root = ScratchDir() / "no-modules";
  fs::create_directories(root / "bin");
  fs::create_directories(root / "lib");
  const fs::path built = fs::path(GP_BIN_DIR).parent_path() / "lib" / "glimmerpane";
  fs::copy_file(fs::path(GP_BIN_DIR) / "glimmerpane-thumb", root / "bin" / "glimmerpane-thumb",
                fs::copy_options::overwrite_existing);
  for (const char* file : {"libglimmerwin.so", "libglimmerpane-providers.so", "glimmerpane-thumbhost"})
    fs::copy_file(built / file, root / "lib" / file, fs::copy_options::overwrite_existing);
  const fs::path svg = WriteScratchFile("fine.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='9' height='9'/>");

  const Outcome traced = RunThumb("GLIMMERPANE_TRACE=1 LD_LIBRARY_PATH='" + (root / "lib").string() + "'", svg,
                                  (root / "bin" / "glimmerpane-thumb").string());
  EXPECT_EQ(traced.status, 1);
  const std::string why = VerdictLine(traced.err, svg, "SVG");
  EXPECT_NE(why.find("glimmerpane-svg.so"), std::string::npos) << traced.err;
  EXPECT_NE(why.find("No such file"), std::string::npos) << traced.err;
}

}  // namespace
}  // namespace gp::thumb
