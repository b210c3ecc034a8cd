// SVG documents whose root element carries a clip path or mask: its coordinates are the
// document's own, so the thumbnail must scale it with the drawing, whether the document has
// a size, a viewBox, both or neither. Each is compared with the picture it describes, drawn
// here at its natural size and shrunk or enlarged by area averaging.
#include <gtest/gtest.h>

#include <string>

#include "providers/svg/SvgFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

struct SvgCase {
  const char* name;
  std::string rootAttributes;
  std::string effect;  // the clip-path or mask attribute and its definition
  friend void PrintTo(const SvgCase& c, std::ostream* os) { *os << c.name; }
};

constexpr int kWidth = 300, kHeight = 200;
// The part of the green page that shows through.
constexpr int kLeft = 30, kTop = 20, kRight = 270, kBottom = 180;

const std::string kClip =
    R"svg(clip-path="url(#c)"><clipPath id="c"><rect x="30" y="20" width="240" height="160"/></clipPath>)svg";
const std::string kMask =
    R"svg(mask="url(#m)"><mask id="m"><rect x="30" y="20" width="240" height="160" fill="white"/></mask>)svg";

std::string Document(const SvgCase& c) {
  return R"(<svg xmlns="http://www.w3.org/2000/svg" )" + c.rootAttributes + " " + c.effect +
         R"svg(<rect width="300" height="200" fill="#008000"/></svg>)svg";
}

test::FullImage Expected() {
  test::FullImage image = test::BlankImage(kWidth, kHeight);
  for (int y = kTop; y < kBottom; ++y)
    for (int x = kLeft; x < kRight; ++x) {
      double* p = image.At(x, y);
      p[1] = 128 / 255.0;
      p[3] = 1;
    }
  return image;
}

class SvgCorners : public testing::TestWithParam<SvgCase> {};

TEST_P(SvgCorners, RootClipAndMaskScaleWithTheDrawing) {
  const auto path = test::WriteScratchFile(std::string(GetParam().name) + ".svg", Document(GetParam()));
  for (const Box box : {Box{256, 256}, Box{90, 90}}) {
    SCOPED_TRACE(box.width);
    test::ExpectCloseAtFittedSize(*MakeSvgProvider(), path, box, Expected(), 6.0, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SvgCorners,
                         testing::Values(SvgCase{"ClipWithViewBoxOnly", R"(viewBox="0 0 300 200")", kClip},
                                         SvgCase{"ClipWithSizeOnly", R"(width="300" height="200")", kClip},
                                         SvgCase{"ClipWithSizeInOtherUnits",
                                                 R"(width="225pt" height="150pt" viewBox="0 0 300 200")", kClip},
                                         SvgCase{"ClipWithNeitherSizeNorViewBox", "", kClip},
                                         SvgCase{"MaskWithViewBoxOnly", R"(viewBox="0 0 300 200")", kMask},
                                         SvgCase{"MaskWithNeitherSizeNorViewBox", "", kMask}),
                         test::CaseName());

}  // namespace
}  // namespace gp
