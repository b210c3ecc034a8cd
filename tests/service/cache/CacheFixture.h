// Each cache test gets its own XDG_CACHE_HOME and XDG_DATA_HOME under a fresh folder, and
// helpers to read and forge entries.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/cache/CacheLocation.h"
#include "service/cache/EntryPng.h"
#include "tests/support/PngFixture.h"

namespace gp::test {

class CacheTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // A file of ours in the test's folder (outside the cache).
  std::filesystem::path Put(const std::string& name, const RgbaImage& image) const;
  std::filesystem::path Put(const std::string& name, const std::string& bytes) const;

  std::string Entry(const std::filesystem::path& file, thumbcache::Flavour flavour) const;
  std::string FailEntry(const std::filesystem::path& file) const;
  thumbcache::EntryHeader Header(const std::string& entry) const;  // width 0 when unreadable

  // Writes an entry for file as another program would: the keys given, a solid colour.
  void Forge(const std::string& entry, int width, int height, const thumbcache::EntryKeys& keys, std::uint8_t red,
             std::uint8_t green, std::uint8_t blue) const;
  // The keys that make an entry valid for file as it is now.
  thumbcache::EntryKeys ValidKeys(const std::filesystem::path& file) const;

  // Moves the file's modification time by seconds (content unchanged).
  static void Touch(const std::filesystem::path& file, int seconds);

  std::filesystem::path folder_;  // the test's own
  std::filesystem::path cache_;   // $XDG_CACHE_HOME/thumbnails
  std::filesystem::path data_;    // $XDG_DATA_HOME
};

// Runs glimmerpane-thumb in process.
struct ThumbRun {
  int code = -1;
  std::string err;
  RgbaImage image;  // the output, when written
};
ThumbRun RunThumb(std::vector<std::string> args, const std::filesystem::path& output);

}  // namespace gp::test
