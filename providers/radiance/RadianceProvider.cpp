// Radiance HDR thumbnails: our own reader of the header and the scanlines (every count checked
// against the row before it is used), the light averaged down in float and tone-mapped to the
// display as HDR video is (providers/core/LinearShrinker.h), then turned by the resolution line's
// order of rows. The pixels are shown as stored: an EXPOSURE line says what was applied to make
// them so, which a viewer keeps.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "providers/core/FileInput.h"
#include "providers/core/LinearShrinker.h"
#include "providers/core/Orientation.h"
#include "providers/radiance/RadianceFamily.h"
#include "providers/radiance/RadianceHeader.h"
#include "providers/radiance/RadianceScanline.h"

namespace gp {
namespace {

// CIE XYZ to linear BT.709 RGB.
void XyzToRgb(float* p) {
  const float x = p[0], y = p[1], z = p[2];
  p[0] = 3.2406f * x - 1.5372f * y - 0.4986f * z;
  p[1] = -0.9689f * x + 1.8758f * y + 0.0415f * z;
  p[2] = 0.0557f * x - 0.2040f * y + 1.0570f * z;
}

class RadianceProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "Radiance HDR"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasRadianceSignature(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FdReader reader(file.Fd());
    RadianceHeader header;
    std::string why;
    if (!ReadRadianceHeader(reader, header, why)) return Verdict::Broken(why);
    const bool swapped = SwapsSides(header.orientation);
    const int shownWidth = swapped ? header.scanlines : header.scanlineLength;
    const int shownHeight = swapped ? header.scanlineLength : header.scanlines;
    const FittedSize shown = FitInBox(shownWidth, shownHeight, box, false);
    LinearShrinker shrinker(header.scanlineLength, header.scanlines, swapped ? shown.height : shown.width,
                            swapped ? shown.width : shown.height);
    std::vector<std::uint8_t> rgbe;
    std::vector<float> row(static_cast<std::size_t>(header.scanlineLength) * 4);
    int rows = 0;
    for (; rows < header.scanlines; ++rows) {
      if (!ReadRadianceScanline(reader, header.scanlineLength, rgbe)) break;
      for (int x = 0; x < header.scanlineLength; ++x) {
        float* p = row.data() + static_cast<std::size_t>(x) * 4;
        RgbeToFloat(rgbe.data() + static_cast<std::size_t>(x) * 4, p);
        if (header.xyz) XyzToRgb(p);
        p[3] = 1;
      }
      shrinker.PushRow(row.data());
    }
    // A truncated file shows the scanlines it has; one without any is broken.
    if (rows == 0) return Verdict::Broken("no scanline can be read");
    out = ApplyOrientation(shrinker.Finish(), header.orientation);
    out.SetSource(shownWidth, shownHeight);
    return Verdict::kOk;
  }
};

}  // namespace

bool HasRadianceSignature(std::span<const std::uint8_t> head) {
  const auto starts = [head](std::string_view prefix) {
    return head.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), head.begin());
  };
  return starts("#?RADIANCE") || starts("#?RGBE");
}

std::unique_ptr<ThumbnailProvider> MakeRadianceProvider() { return std::make_unique<RadianceProvider>(); }

}  // namespace gp
