/*
 * Gives each cache test private cache and data folders, and lets it compare what the thumbnail
 * command leaves there with entries it works out or forges itself. SetUp points the XDG variables
 * at those folders, and RunThumb runs the command in this same process, so it sees them. Entry
 * paths are built with the same thumbcache functions that read and write entries.
 */
#include "tests/service/cache/CacheFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/UniqueFd.h"
#include "tests/support/TestData.h"
#include "tools/thumb/ThumbCommand.h"

namespace gp::test {

// Suite plus test name keeps tests apart. Only "files" is created here; the cache folder is left
// absent, so a test can check that nothing was cached.
void CacheTest::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  folder_ = ScratchDir() / (std::string(info->test_suite_name()) + "." + info->name());
  std::filesystem::create_directories(folder_ / "files");
  cache_ = folder_ / "cache" / "thumbnails";
  data_ = folder_ / "data";
  ::setenv("XDG_CACHE_HOME", (folder_ / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
}

std::filesystem::path CacheTest::Put(const std::string& name, const RgbaImage& image) const {
  const auto path = folder_ / "files" / name;
  EXPECT_TRUE(WritePng(path, image));
  return path;
}

std::filesystem::path CacheTest::Put(const std::string& name, const std::string& bytes) const {
  const auto path = folder_ / "files" / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// The name is made from the file's path, so changing its contents or time leads to the same entry.
std::string CacheTest::Entry(const std::filesystem::path& file, thumbcache::Flavour flavour) const {
  return thumbcache::EntryPath(cache_.string(), flavour, thumbcache::EntryName(thumbcache::FileUri(file.string())));
}

std::string CacheTest::FailEntry(const std::filesystem::path& file) const {
  return thumbcache::FailEntryPath(cache_.string(), thumbcache::EntryName(thumbcache::FileUri(file.string())));
}

thumbcache::EntryHeader CacheTest::Header(const std::string& entry) const {
  UniqueFd fd(::open(entry.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  return thumbcache::ReadEntryHeader(fd.get()).value_or(thumbcache::EntryHeader{});
}

void CacheTest::Forge(const std::string& entry, int width, int height, const thumbcache::EntryKeys& keys,
                      std::uint8_t red, std::uint8_t green, std::uint8_t blue) const {
  // SetUp leaves the cache folder uncreated, so a forged entry may be the first thing in it.
  std::filesystem::create_directories(std::filesystem::path(entry).parent_path());
  Picture picture;
  picture.width = width;
  picture.height = height;
  // Pixels are stored blue first, with opaque alpha.
  for (int i = 0; i < width * height; ++i) picture.bgra.insert(picture.bgra.end(), {blue, green, red, 255});
  UniqueFd fd(::open(entry.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd && thumbcache::WriteEntryPng(fd.get(), picture, keys));
}

// A snapshot: after Touch or a rewrite, these keys no longer match the file.
thumbcache::EntryKeys CacheTest::ValidKeys(const std::filesystem::path& file) const {
  struct stat info {};
  EXPECT_EQ(::stat(file.c_str(), &info), 0);
  return {{"Thumb::URI", thumbcache::FileUri(file.string())},
          {"Thumb::MTime", std::to_string(info.st_mtim.tv_sec)},
          {"Thumb::Size", std::to_string(info.st_size)}};
}

void CacheTest::Touch(const std::filesystem::path& file, int seconds) {
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  timespec times[2] = {info.st_atim, info.st_mtim};
  // Whole seconds, because the Thumb::MTime key drops the fraction: 1000.5 moved by 2 becomes
  // 1002.5, and the key goes from 1000 to 1002.
  times[1].tv_sec += seconds;
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

ThumbRun RunThumb(std::vector<std::string> args, const std::filesystem::path& output) {
  // Without this, a picture from an earlier run could pass for this one's.
  std::filesystem::remove(output);
  args.push_back(output.string());
  std::ostringstream out, err;
  ThumbRun run;
  run.code = thumb::RunThumbCommand(args, out, err);
  run.err = err.str();
  if (std::filesystem::exists(output)) run.image = ReadPng(output);
  return run;
}

}  // namespace gp::test
