// GIF files laid out in ways other readers still show: frames offset within, past or larger
// than the logical screen, an empty screen, a first frame with no pixels, a stray version
// letter. Files are written with giflib's encoder and compared with the picture they hold,
// placed on the canvas as other readers place it, shrunk by area averaging.
#include <gif_lib.h>

#include <gtest/gtest.h>

#include <string>

#include "providers/gif/GifFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

struct Layout {
  int screenWidth, screenHeight;
  int left, top, width, height;
  bool interlaced = false;
};

struct GifCase {
  const char* name;
  Layout layout;
  int canvasWidth, canvasHeight;  // what other readers show
  std::string (*edit)(std::string) = nullptr;
  friend void PrintTo(const GifCase& c, std::ostream* os) { *os << c.name; }
};

constexpr GifColorType kColours[4] = {{255, 0, 0}, {0, 0, 255}, {0, 160, 0}, {255, 255, 255}};

// The frame's colour index at a pixel of the frame: stripes and a block, so misplacement shows.
int IndexAt(int x, int y, const Layout& l) {
  return x < l.width / 3 ? 0 : y < l.height / 2 ? 1 : (x + y) % 7 < 3 ? 2 : 3;
}

int WriteToString(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)
      ->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

std::string WriteGif(const Layout& l) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, WriteToString, &error);
  ColorMapObject* map = GifMakeMapObject(4, kColours);
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, l.screenWidth, l.screenHeight, 2, 0, map);
  EGifPutImageDesc(gif, l.left, l.top, l.width, l.height, l.interlaced, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(l.width));
  std::vector<int> order;
  if (l.interlaced) {
    for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = start; y < l.height; y += step) order.push_back(y);
  } else {
    for (int y = 0; y < l.height; ++y) order.push_back(y);
  }
  for (const int y : order) {
    for (int x = 0; x < l.width; ++x) line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>(IndexAt(x, y, l));
    EGifPutLine(gif, line.data(), l.width);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

test::FullImage Expected(const GifCase& c) {
  test::FullImage image = test::BlankImage(c.canvasWidth, c.canvasHeight);
  const Layout& l = c.layout;
  for (int y = 0; y < l.height; ++y)
    for (int x = 0; x < l.width; ++x) {
      if (l.left + x >= c.canvasWidth || l.top + y >= c.canvasHeight) continue;
      double* p = image.At(l.left + x, l.top + y);
      const GifColorType& colour = kColours[IndexAt(x, y, l)];
      p[0] = colour.Red / 255.0;
      p[1] = colour.Green / 255.0;
      p[2] = colour.Blue / 255.0;
      p[3] = 1;
    }
  return image;
}

// An image descriptor of no pixels, with its (empty) image data, ahead of the real frame.
std::string ZeroFrameFirst(std::string gif) {
  const std::size_t frame = gif.find('\x2c', 13 + 12);  // after the header and the 4-colour table
  return gif.insert(frame, std::string("\x2c\0\0\0\0\0\0\0\0\0\x02\x01\x2c\0", 14));
}
std::string StrayVersionLetter(std::string gif) { return gif.replace(3, 3, "89b"); }

class GifCorners : public testing::TestWithParam<GifCase> {};

TEST_P(GifCorners, MatchesThePlacedFrameShrunkByAreaAveraging) {
  const GifCase& c = GetParam();
  std::string bytes = WriteGif(c.layout);
  if (c.edit != nullptr) bytes = c.edit(bytes);
  test::ExpectCloseAtFittedSize(*MakeGifProvider(), test::WriteScratchFile("corner.gif", bytes), {256, 256},
                                Expected(c), 6.0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, GifCorners,
    testing::Values(GifCase{"FrameOffsetInsideTheScreen", {200, 160, 60, 40, 90, 70}, 200, 160},
                    GifCase{"FrameLargerThanTheScreen", {10, 10, 0, 0, 200, 160}, 200, 160},
                    GifCase{"FramePastTheScreenEdge", {100, 80, 150, 100, 90, 70}, 240, 170},
                    GifCase{"EmptyScreen", {0, 0, 0, 0, 200, 160}, 200, 160},
                    GifCase{"InterlacedFrameOffset", {200, 160, 30, 20, 150, 121, true}, 200, 160},
                    GifCase{"ZeroSizedFirstFrame", {200, 160, 0, 0, 200, 160}, 200, 160, ZeroFrameFirst},
                    GifCase{"StrayVersionLetter", {200, 160, 0, 0, 200, 160}, 200, 160, StrayVersionLetter}),
    test::CaseName());

TEST(GifCorners, AFileWithoutAnyColourTableIsRefused) {
  // Neither a global nor a local table: other readers refuse it too, rather than guess colours.
  std::string bytes = WriteGif({40, 30, 0, 0, 40, 30});
  bytes[10] = 0;        // no global table
  bytes.erase(13, 12);  // and its four entries gone
  Picture pic;
  EXPECT_EQ(test::RenderFile(*MakeGifProvider(), test::WriteScratchFile("no-colours.gif", bytes), {64, 64}, pic),
            Verdict::kBroken);
}

}  // namespace
}  // namespace gp
