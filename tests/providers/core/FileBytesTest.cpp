// FileBytes: the whole file or nothing past the limit, the bytes exactly as on disk, and a second
// read replacing the first.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueFd.h"
#include "providers/core/FileInput.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

std::string Held(const FileBytes& file) {
  const auto bytes = file.Bytes();
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

UniqueFd Open(const std::string& name, const std::string& contents) {
  return UniqueFd(::open(test::WriteScratchFile(name, contents).c_str(), O_RDONLY | O_CLOEXEC));
}

TEST(FileBytes, HoldsTheWholeFileUpToTheLimit) {
  // Sizes on and around a page, so the last partial page is read and nothing past it shows.
  std::string page(4096, '\0');
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>(i * 7 + 3);
  struct Case {
    const char* name;
    std::string contents;
    std::uint64_t limit;
    bool read;
  } const cases[] = {
      {"empty", "", 0, true},
      {"one byte", "x", 1, true},
      {"a page and a byte", page + "y", 4097, true},
      {"one byte over the limit", page, 4095, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const UniqueFd fd = Open("bytes.bin", c.contents);
    FileBytes file;
    EXPECT_EQ(file.Read(fd.get(), c.limit), c.read);
    EXPECT_EQ(Held(file), c.read ? c.contents : std::string());
  }
}

TEST(FileBytes, ASecondReadReplacesTheFirstAndAFailedOneLeavesNothing) {
  FileBytes file;
  const UniqueFd big = Open("big.bin", std::string(100000, 'a'));
  ASSERT_TRUE(file.Read(big.get(), 1 << 20));
  const UniqueFd small = Open("small.bin", "bc");
  ASSERT_TRUE(file.Read(small.get(), 1 << 20));
  EXPECT_EQ(Held(file), "bc");
  EXPECT_FALSE(file.Read(-1, 1 << 20));
  EXPECT_TRUE(file.Bytes().empty());
}

}  // namespace
}  // namespace gp
