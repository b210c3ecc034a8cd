// The routines against the real namespace and the real PNG provider.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "providers/core/ThumbnailProvider.h"
#include "shellthumb/ShellFunctions.h"
#include "tests/shellthumb/ShellTestSupport.h"
#include "tests/support/PngFixture.h"
#include "tests/support/TestData.h"

namespace gp::test {
namespace {

WideString Wide(const std::filesystem::path& path) { return FileSystemToWide(path.string()); }

class RealShell : public RoutineTest {
 protected:
  static std::filesystem::path MarkerPng() {
    static const auto path = [] {
      const auto p = ScratchDir() / "marker.png";
      EXPECT_TRUE(WritePng(p, MakeMarkerImage(200, 100)));
      return p;
    }();
    return path;
  }
};

TEST_F(RealShell, PngArrivesUprightAtTheFittedSizeInBothModes) {
  struct Row {
    int width, height;
  };
  const Row rows[] = {{16, 16}, {17, 17}, {32, 32}, {64, 64}, {96, 50}, {96, 96}, {256, 256}, {300, 12}};
  for (const bool transparency : {true, false}) {
    for (const Row& row : rows) {
      const std::string what = std::to_string(row.width) + "x" + std::to_string(row.height) +
                               (transparency ? " with transparency" : " without");
      TImgBitmap image;
      ASSERT_TRUE(LoadShellThumbnail(Wide(MarkerPng()), image, row.width, row.height, transparency)) << what;
      const FittedSize fit = FitInBox(200, 100, {std::max(row.width, 12), std::max(row.height, 12)}, false);
      EXPECT_EQ(image.Width(), fit.width) << what;
      EXPECT_EQ(image.Height(), fit.height) << what;
      const int x = image.Width() - 1;
      EXPECT_GT(image.Pixels(x, 0).r, 200) << what << ": top must be red";
      EXPECT_GT(image.Pixels(x, image.Height() - 1).b, 200) << what << ": bottom must be blue";
      EXPECT_EQ(image.HasAlphaChannel(), transparency) << what;
      if (transparency) {
        EXPECT_EQ(image.AlphaChannel().Pixels_img8(0, 0), 0) << what << ": left edge is transparent";
        EXPECT_EQ(image.AlphaChannel().Pixels_img8(x, 0), 255) << what;
      }
    }
  }
}

TEST_F(RealShell, BothRoutesDeliverTheSameThumbnail) {
  for (const int size : {17, 96, 256}) {
    TImgBitmap viaFactory;
    TImgBitmap viaExtractor;
    ASSERT_TRUE(LoadShellThumbnail(Wide(MarkerPng()), viaFactory, size, size, true));
    ReportVersion(kWindows2003);
    ASSERT_TRUE(LoadShellThumbnail(Wide(MarkerPng()), viaExtractor, size, size, true));
    ReportVersion(kWindows10);
    ASSERT_EQ(viaFactory.Width(), viaExtractor.Width());
    ASSERT_EQ(viaFactory.Height(), viaExtractor.Height());
    for (int y = 0; y < viaFactory.Height(); ++y) {
      for (int x = 0; x < viaFactory.Width(); ++x) {
        ASSERT_EQ(viaFactory.Pixels(x, y).r, viaExtractor.Pixels(x, y).r);
        ASSERT_EQ(viaFactory.Pixels(x, y).b, viaExtractor.Pixels(x, y).b);
        ASSERT_EQ(viaFactory.AlphaChannel().Pixels_img8(x, y), viaExtractor.AlphaChannel().Pixels_img8(x, y));
      }
    }
  }
}

TEST_F(RealShell, FilesWithoutAUsableThumbnailFailOnBothRoutes) {
  const auto tiny = ScratchDir() / "tiny.png";
  ASSERT_TRUE(WritePng(tiny, MakeMarkerImage(8, 8)));
  const auto text = WriteScratchFile("notes.png", "just some text, not a picture\n");
  const auto empty = WriteScratchFile("empty.png", "");
  const auto fifo = ScratchDir() / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path cases[] = {
      tiny, text, empty, fifo, ScratchDir(), ScratchDir() / "missing.png", "relative/name.png"};
  for (const auto version : {kWindows10, kWindows2003}) {
    ReportVersion(version);
    for (const auto& path : cases) {
      TImgBitmap image;
      EXPECT_FALSE(LoadShellThumbnail(Wide(path), image, 256, 256, true)) << path;
    }
  }
}

TEST_F(RealShell, ANameThatIsNotUtf8GetsItsThumbnailOnBothRoutes) {
  const auto path = ScratchDir() / "\xFF\xFE marker caf\xE9 \xC0\x80.png";
  ASSERT_TRUE(WritePng(path, MakeMarkerImage(200, 100)));
  for (const auto version : {kWindows10, kWindows2003}) {
    ReportVersion(version);
    TImgBitmap image;
    ASSERT_TRUE(LoadShellThumbnail(Wide(path), image, 64, 64, true)) << "version " << version.major;
    EXPECT_EQ(image.Width(), 64);
    EXPECT_EQ(image.Height(), 32);
  }
}

TEST_F(RealShell, RealPngWithTransparencyFromTheSampleSet) {
  const auto path = TestData("png/pngsuite/basn6a08.png");
  TImgBitmap image;
  ASSERT_TRUE(LoadShellThumbnail(Wide(path), image, 256, 256, true));
  EXPECT_EQ(image.Width(), 32);
  EXPECT_EQ(image.Height(), 32);
  ASSERT_TRUE(image.HasAlphaChannel());
}

}  // namespace
}  // namespace gp::test
