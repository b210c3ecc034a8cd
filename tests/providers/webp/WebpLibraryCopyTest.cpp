// Our x86-64-v3 build of Debian's libwebp (third_party/libwebp) through the real program: the
// loader takes it on a processor of that level, and every kind of WebP comes out of it exactly
// as out of Debian's own build, which the program loads once AVX2 is masked off.
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/TestData.h"

namespace gp::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCopyFolder = "glibc-hwcaps/x86-64-v3";
// Debian's build, as the loader picks it on a processor without AVX2.
constexpr const char* kDebianOnly = "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2";

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
  int status = 0;
  std::string png;
  std::string loadedWebp;  // the libwebp the loader initialised
};

// The loader's log comes through a pipe: libwebp is loaded in the confined worker, which writes
// to no file and whose stderr is /dev/null but for this test (the test builds' switch keeps it).
Outcome Thumbnail(const std::string& env, const fs::path& input) {
  const fs::path out = ScratchDir() / "copy-out.png", err = ScratchDir() / "copy.err";
  fs::remove(out);
  Outcome run;
  run.status = Run(
      "sh -c \"" + env +
      " GLIMMERPANE_TEST_SANDBOX_LIMIT=stderr=inherit LD_DEBUG=libs '" GP_BIN_DIR "/glimmerpane-thumb' --no-cache '" +
      input.string() + "' '" + out.string() + "' 2>&1 >/dev/null; echo \\$? >&2\" 2>&1 | cat > '" + err.string() + "'");
  run.png = ReadBytes(out);
  const std::string log = ReadBytes(err);
  // The program's status is the log's last line.
  const std::size_t lastLine = log.find_last_of('\n', log.size() >= 2 ? log.size() - 2 : 0);
  if (run.status == 0) run.status = std::atoi(log.c_str() + (lastLine == std::string::npos ? 0 : lastLine + 1));
  const std::string init = "calling init: ";
  for (std::size_t at = log.find(init); at != std::string::npos; at = log.find(init, at + 1)) {
    const std::size_t end = log.find('\n', at);
    const std::string path = log.substr(at + init.size(), end - at - init.size());
    if (path.ends_with("/libwebp.so.7")) run.loadedWebp = path;
  }
  return run;
}

// Gradients under deterministic grain, so the encoder has real detail and the alpha plane soft
// edges as well as opaque and clear parts.
std::vector<std::uint8_t> Picture(int w, int h) {
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int grain = static_cast<int>(seed >> 27) - 16;
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / w + grain, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / h - grain, 0, 255));
      p[2] = static_cast<std::uint8_t>(((x / 16 + y / 16) % 2) * 200 + 20);
      p[3] = static_cast<std::uint8_t>(std::clamp((x + y) * 255 / (w + h) * 2 - 64, 0, 255));
    }
  return rgba;
}

struct Kind {
  const char* name;
  int width, height;
  bool lossless, alpha;
  float quality;
  int filterStrength, filterType;  // lossy only
};

fs::path Encode(const Kind& kind) {
  WebPConfig config;
  EXPECT_TRUE(WebPConfigInit(&config));
  config.lossless = kind.lossless;
  config.quality = kind.quality;
  config.filter_strength = kind.filterStrength;
  config.filter_type = kind.filterType;
  WebPPicture picture;
  EXPECT_TRUE(WebPPictureInit(&picture));
  picture.use_argb = 1;
  picture.width = kind.width;
  picture.height = kind.height;
  std::vector<std::uint8_t> rgba = Picture(kind.width, kind.height);
  if (!kind.alpha)
    for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  EXPECT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), kind.width * 4));
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  EXPECT_TRUE(WebPEncode(&config, &picture)) << picture.error_code;
  WebPPictureFree(&picture);
  const fs::path path = ScratchDir() / (std::string(kind.name) + ".webp");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(writer.mem), static_cast<std::streamsize>(writer.size));
  WebPMemoryWriterClear(&writer);
  return path;
}

bool CopyExpected() {
  return __builtin_cpu_supports("x86-64-v3") &&
         fs::exists(fs::path(GP_BIN_DIR) / ".." / "lib" / "glimmerpane" / kCopyFolder / "libwebp.so.7");
}

TEST(WebpLibraryCopy, LoadedWhereSupportedAndDecodesAsDebiansBuild) {
  // Scaled lossy frames (strong and simple loop filter, sizes off the 16-pixel grid), alpha
  // shrunk whole, lossless with and without alpha, and a frame smaller than the box.
  const Kind kinds[] = {
      {"lossy-strong-filter", 1000, 700, false, false, 75, 60, 1},
      {"lossy-simple-filter", 517, 389, false, false, 90, 40, 0},
      {"lossy-low-quality", 640, 480, false, false, 10, 100, 1},
      {"lossy-alpha", 600, 400, false, true, 80, 60, 1},
      {"lossless", 300, 200, true, false, 70, 0, 0},
      {"lossless-alpha", 333, 277, true, true, 70, 0, 0},
      {"lossy-small", 40, 30, false, false, 75, 60, 1},
  };
  const bool copy = CopyExpected();
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.name);
    const fs::path input = Encode(kind);
    const Outcome ours = Thumbnail("", input), debians = Thumbnail(kDebianOnly, input);
    ASSERT_EQ(ours.status, 0);
    ASSERT_EQ(debians.status, 0);
    EXPECT_EQ(ours.loadedWebp.find(kCopyFolder) != std::string::npos, copy) << ours.loadedWebp;
    EXPECT_FALSE(debians.loadedWebp.empty());
    EXPECT_EQ(debians.loadedWebp.find(kCopyFolder), std::string::npos) << debians.loadedWebp;
    EXPECT_FALSE(ours.png.empty());
    EXPECT_TRUE(ours.png == debians.png) << "the thumbnails differ";
  }
}

}  // namespace
}  // namespace gp::test
