// The registry's own duties: its one guard, the request on an opened descriptor, and reasons
// that say who refused a file and why.
#include "providers/core/Registry.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "providers/core/PluginProvider.h"
#include "providers/tiff/TiffFamily.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

// Exercises rendering at two levels. RenderGuarded is handed a provider directly, so one that
// throws or one whose module is missing can be tried alone, while RenderOpenedFile takes a bare
// descriptor and a display name and picks the provider itself. The provider below claims any file
// and runs its callable inside Render, so kOk comes back only if the callable returns. Descriptors
// stay in a UniqueFd for the whole test, because the calls only borrow the number from get().
class ThrowingProvider final : public ThumbnailProvider {
 public:
  explicit ThrowingProvider(std::function<void()> thrower) : thrower_(std::move(thrower)) {}
  const char* Name() const override { return "thrower"; }
  bool Recognizes(std::span<const std::uint8_t>) const override { return true; }
  Verdict Render(const SourceFile&, Box, Picture&) const override {
    thrower_();
    return Verdict::kOk;
  }

 private:
  std::function<void()> thrower_;
};

// A failed description is recorded with its reason, yet the caller still gets a SourceFile. EXPECT
// is needed here because gtest's ASSERT macros work only in functions returning void.
SourceFile Describe(const UniqueFd& fd, const std::string& path) {
  std::string failure;
  std::optional<SourceFile> file = DescribeOpenedFile(fd.get(), path, failure);
  EXPECT_TRUE(file.has_value()) << failure;
  return file.value_or(SourceFile(path, -1, 0, {}));
}

TEST(Registry, TheGuardTurnsEveryExceptionIntoABrokenVerdictWithItsReason) {
  const auto path = test::WriteScratchFile("any.bin", "anything");
  const UniqueFd fd = OpenForThumbnail(path.string());
  const SourceFile file = Describe(fd, path.string());
  struct Case {
    const char* name;
    std::function<void()> thrower;
    const char* reason;
  };
  // One case for each way out: bad_alloc has a fixed text of its own, other standard exceptions
  // add what() after a prefix, and a thrown int has no what() to quote.
  const Case cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "out of memory"},
      {"invalid_argument", [] { throw std::invalid_argument("bad target size"); }, "exception: bad target size"},
      {"not an exception", [] { throw 42; }, "unknown exception"},
  };
  for (const Case& c : cases) {
    Picture picture;
    const Verdict verdict = RenderGuarded(ThrowingProvider(c.thrower), file, {16, 16}, picture);
    EXPECT_EQ(verdict, Verdict::kBroken) << c.name;
    EXPECT_EQ(verdict.Reason(), c.reason) << c.name;
  }
}

TEST(Registry, AnOpenedDescriptorIsRenderedUnderItsDisplayName) {
  const auto path = test::ScratchDir() / "opened.png";
  ASSERT_TRUE(test::WritePng(path, test::MakeMarkerImage(64, 32)));
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // The 64x32 picture is scaled by a quarter to fit the 16x16 box, giving 16x8. The final true
  // asks for the trace lines checked below.
  const Rendering result = RenderOpenedFile(fd.get(), "shown-name.png", {16, 16}, true);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.provider, "PNG");
  EXPECT_EQ(result.picture.width, 16);
  EXPECT_EQ(result.picture.height, 8);
  ASSERT_EQ(result.trace.size(), 2u);
  EXPECT_EQ(result.trace[0], "glimmerpane: shown-name.png: recognised by PNG");
  EXPECT_EQ(result.trace[1], "glimmerpane: shown-name.png: PNG: rendered 16x8");
  // The descriptor stays the caller's: still open, and usable again.
  EXPECT_EQ(RenderOpenedFile(fd.get(), "again.png", {16, 16}, false).verdict, Verdict::kOk);
}

TEST(Registry, WhatCannotBeReadSaysWhy) {
  const auto folder = test::ScratchDir() / "a-folder";
  std::filesystem::create_directories(folder);
  // Opening a folder read-only succeeds, so the refusal has to come from a check on the file type,
  // not from open().
  const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_CLOEXEC));
  Rendering result = RenderOpenedFile(dir.get(), folder.string(), {16, 16}, false);
  EXPECT_EQ(result.verdict, Verdict::kBroken);
  EXPECT_EQ(result.verdict.Reason(), "not a regular file");

  const auto text = test::WriteScratchFile("words.txt", "no picture here");
  const UniqueFd fd = OpenForThumbnail(text.string());
  result = RenderOpenedFile(fd.get(), text.string(), {16, 16}, true);
  EXPECT_EQ(result.verdict, Verdict::kNotMine);
  EXPECT_TRUE(result.provider.empty());
  ASSERT_EQ(result.trace.size(), 2u);
  EXPECT_EQ(result.trace[0], "glimmerpane: " + text.string() + ": recognised by no provider");

  EXPECT_EQ(RenderOpenedFile(-1, "closed", {16, 16}, false).verdict, Verdict::kBroken);
  // The same text file gave kNotMine above, so kBroken here comes from the zero width alone.
  EXPECT_EQ(RenderOpenedFile(fd.get(), text.string(), {0, 16}, false).verdict, Verdict::kBroken);
}

TEST(Registry, AModuleThatCannotBeLoadedRefusesWithTheLoadersReason) {
  const auto provider = MakePluginProvider("TIFF", "glimmerpane-nowhere.so", HasTiffHeader);
  // The length 8 is spelled out because the header contains zero bytes, which would otherwise end
  // the string after "II*".
  const auto path = test::WriteScratchFile("tiny.tif", std::string("II*\0\x08\0\0\0", 8));
  const UniqueFd fd = OpenForThumbnail(path.string());
  Picture picture;
  const Verdict verdict = RenderGuarded(*provider, Describe(fd, path.string()), {16, 16}, picture);
  EXPECT_EQ(verdict, Verdict::kBroken);
  // The loader's wording differs between systems, so only the module's name is looked for.
  EXPECT_NE(verdict.Reason().find("glimmerpane-nowhere.so"), std::string::npos) << verdict.Reason();
}

}  // namespace
}  // namespace gp
