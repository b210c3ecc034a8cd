// Photoshop PSD and PSB thumbnails from the merged composite the file carries (raw, PackBits or ZIP;
// 1, 8, 16 and 32 bits; bitmap, grey, duotone, indexed, RGB, CMYK, Lab and multichannel), streamed
// row by row into the downscaler, with its embedded ICC profile and its merged transparency. Where
// the file holds no real composite, its JPEG thumbnail resource is shown through the JPEG family.
#include <algorithm>
#include <string>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/IccTransforms.h"
#include "providers/core/LcmsOwners.h"
#include "providers/core/Limits.h"
#include "providers/core/Registry.h"
#include "providers/psd/PsdFamily.h"
#include "providers/psd/PsdLayout.h"
#include "providers/psd/PsdSamples.h"

namespace gp {
namespace {

int ColourChannels(PsdMode mode) {
  switch (mode) {
    case PsdMode::kRgb:
    case PsdMode::kLab: return 3;
    case PsdMode::kCmyk: return 4;
    default: return 1;
  }
}

// Turns one row of 8-bit channel planes into RGBA.
class RowAssembler {
 public:
  RowAssembler(const PsdLayout& layout, bool alpha) : layout_(layout), alpha_(alpha) {
    if (layout.mode == PsdMode::kCmyk) {
      cmyk_ = CachedSrgbTransform(layout.icc, cmsSigCmykData, TYPE_CMYK_8_REV, TYPE_RGB_8);
    } else if (layout.mode == PsdMode::kLab) {
      const LcmsProfile lab(cmsCreateLab4Profile(nullptr)), srgb(cmsCreate_sRGBProfile());
      if (lab && srgb)
        lab_.reset(cmsCreateTransform(lab.get(), TYPE_Lab_8, srgb.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, 0));
    }
    const std::size_t width = layout.width;
    interleaved_.resize(width * 4);
    rgb_.resize(width * 3);
  }

  bool Ready() const { return layout_.mode != PsdMode::kLab || lab_ != nullptr; }

  // planes[p] holds plane p's row in 8 bits (for bitmap: as stored, a bit a pixel).
  void Assemble(const std::vector<std::vector<std::uint8_t>>& planes, std::uint8_t* rgba) {
    const std::size_t width = layout_.width;
    switch (layout_.mode) {
      case PsdMode::kRgb:
        for (std::size_t x = 0; x < width; ++x) Put(rgba, x, planes[0][x], planes[1][x], planes[2][x]);
        break;
      case PsdMode::kCmyk:
        Interleave(planes, 4);
        if (cmyk_) {
          cmsDoTransform(cmyk_.get(), interleaved_.data(), rgb_.data(), static_cast<cmsUInt32Number>(width));
        } else {
          // Stored as 255 - ink: the plain subtractive formula.
          for (std::size_t x = 0; x < width; ++x) {
            const std::uint8_t* c = interleaved_.data() + x * 4;
            for (int i = 0; i < 3; ++i) rgb_[x * 3 + i] = static_cast<std::uint8_t>((c[i] * c[3] + 127) / 255);
          }
        }
        for (std::size_t x = 0; x < width; ++x) Put(rgba, x, rgb_[x * 3], rgb_[x * 3 + 1], rgb_[x * 3 + 2]);
        break;
      case PsdMode::kLab:
        Interleave(planes, 3);
        for (std::size_t x = 0; x < width; ++x)
          std::copy_n(interleaved_.data() + x * 4, 3, interleaved_.data() + x * 3);  // packed Lab
        cmsDoTransform(lab_.get(), interleaved_.data(), rgb_.data(), static_cast<cmsUInt32Number>(width));
        for (std::size_t x = 0; x < width; ++x) Put(rgba, x, rgb_[x * 3], rgb_[x * 3 + 1], rgb_[x * 3 + 2]);
        break;
      case PsdMode::kIndexed:
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t i = planes[0][x];
          Put(rgba, x, layout_.palette[i], layout_.palette[256 + i], layout_.palette[512 + i]);
          if (i == layout_.transparentIndex) rgba[x * 4 + 3] = 0;
        }
        break;
      case PsdMode::kBitmap:
        for (std::size_t x = 0; x < width; ++x) {
          const std::uint8_t v = (planes[0][x / 8] >> (7 - x % 8) & 1) ? 0 : 255;  // 1 is black
          Put(rgba, x, v, v, v);
        }
        break;
      default:  // grey, duotone (its composite is the grey), multichannel (its first channel)
        for (std::size_t x = 0; x < width; ++x) Put(rgba, x, planes[0][x], planes[0][x], planes[0][x]);
        break;
    }
    if (!alpha_) return;
    const std::vector<std::uint8_t>& alpha = planes[static_cast<std::size_t>(ColourChannels(layout_.mode))];
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = rgba + x * 4;
      const int a = alpha[x];
      p[3] = static_cast<std::uint8_t>(a);
      // Photoshop's composite is blended over white; its colour is taken back out of it.
      if (a == 0 || a == 255) continue;
      for (int i = 0; i < 3; ++i) p[i] = static_cast<std::uint8_t>(std::clamp((p[i] - (255 - a)) * 255 / a, 0, 255));
    }
  }

 private:
  static void Put(std::uint8_t* rgba, std::size_t x, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    rgba[x * 4] = r;
    rgba[x * 4 + 1] = g;
    rgba[x * 4 + 2] = b;
    rgba[x * 4 + 3] = 255;
  }
  void Interleave(const std::vector<std::vector<std::uint8_t>>& planes, int count) {
    for (std::size_t x = 0; x < layout_.width; ++x)
      for (int c = 0; c < count; ++c) interleaved_[x * 4 + c] = planes[static_cast<std::size_t>(c)][x];
  }

  const PsdLayout& layout_;
  bool alpha_;
  SharedTransform cmyk_;
  LcmsTransform lab_;
  std::vector<std::uint8_t> interleaved_, rgb_;
};

Verdict RenderComposite(const SourceFile& file, const PsdLayout& layout, Box box, Picture& out) {
  const int colour = ColourChannels(layout.mode);
  if (layout.channels < colour) return Verdict::Broken("fewer channels than the colour mode has");
  const bool alpha = layout.channels > colour && layout.mode != PsdMode::kBitmap &&
                     (layout.layersNegative || !layout.namesAlphaChannels);
  const int planeCount = colour + (alpha ? 1 : 0);
  std::string failure;
  PsdPlanes planes;
  if (!planes.Open(file.Fd(), file.Size(), layout, planeCount, failure)) return Verdict::Broken(failure);
  RowAssembler assembler(layout, alpha);
  if (!assembler.Ready()) return Verdict::Broken("no Lab transform");

  const FittedSize fit = FitInBox(layout.width, layout.height, box, false);
  Downscaler shrink(static_cast<int>(layout.width), static_cast<int>(layout.height), fit.width, fit.height,
                    RowFormat::kRgba8);
  std::vector<std::uint8_t> stored(planes.RowBytes());
  std::vector<std::vector<std::uint8_t>> rows(
      static_cast<std::size_t>(planeCount),
      std::vector<std::uint8_t>(layout.depth == 1 ? planes.RowBytes() : layout.width));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(layout.width) * 4);
  const bool linear = layout.mode == PsdMode::kRgb || layout.mode == PsdMode::kGrey;
  for (std::uint32_t y = 0; y < layout.height; ++y) {
    bool complete = true;
    for (int p = 0; p < planeCount && complete; ++p) {
      complete = planes.NextRow(p, stored.data());
      auto& row = rows[static_cast<std::size_t>(p)];
      if (layout.depth == 1)
        std::copy(stored.begin(), stored.end(), row.begin());
      else
        SamplesTo8Bit(stored.data(), layout.depth, layout.width, linear, row.data());
    }
    if (!complete) break;  // a cut file: the rows missing come out transparent
    assembler.Assemble(rows, rgba.data());
    shrink.PushRows(rgba.data(), rgba.size(), 1);
  }
  if (shrink.RowsPushed() == 0) return Verdict::Broken("composite image cut short");
  out = shrink.Finish();
  const bool grey = layout.mode == PsdMode::kGrey || layout.mode == PsdMode::kDuotone;
  if (!layout.icc.empty() && (layout.mode == PsdMode::kRgb || grey)) ConvertToSrgb(layout.icc, grey, out);
  return Verdict::kOk;
}

class PsdProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "Photoshop"; }
  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasPsdHeader(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    if (file.InMemory()) return Verdict::kNotMine;
    if (!Recognizes(file.Head())) return Verdict::Broken("no Photoshop header");
    std::string failure;
    const std::optional<PsdLayout> layout = ReadPsdLayout(file.Fd(), file.Size(), failure);
    if (!layout) return Verdict::Broken(failure);
    if (std::uint64_t{layout->width} * layout->height > kMaxRasterPixels) return Verdict::Broken("too many pixels");
    // The thumbnail stands in for a composite that is not there (or not real, as files saved
    // without "maximise compatibility" keep it).
    const bool composite = layout->imageData != 0 && layout->compositeIsReal;
    Verdict verdict = composite ? RenderComposite(file, *layout, box, out) : Verdict::Broken("no composite image");
    if (verdict != Verdict::kOk && !layout->thumbnailJpeg.empty()) {
      const FittedSize fit = FitInBox(layout->width, layout->height, box, false);
      Picture thumbnail;
      if (RenderEmbeddedImage(layout->thumbnailJpeg, file.Path(), {fit.width, fit.height}, thumbnail) == Verdict::kOk) {
        out = std::move(thumbnail);
        verdict = Verdict::kOk;
      }
    }
    // A composite not marked real is still better than nothing.
    if (verdict != Verdict::kOk && !composite && layout->imageData != 0)
      verdict = RenderComposite(file, *layout, box, out);
    if (verdict == Verdict::kOk) out.SetSource(layout->width, layout->height);
    return verdict;
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakePsdProvider() { return std::make_unique<PsdProvider>(); }

}  // namespace gp
