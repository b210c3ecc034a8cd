#include "providers/jpeg/JpegColour.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include "providers/core/LcmsOwners.h"

namespace gp {
namespace {

using Profile = LcmsProfile;
using SharedTransform = std::shared_ptr<std::remove_pointer_t<cmsHTRANSFORM>>;

// The embedded profile, if it parses and describes the colour space the samples are in.
Profile OpenProfile(std::span<const std::uint8_t> bytes, cmsColorSpaceSignature expected) {
  if (bytes.empty() || bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return nullptr;
  Profile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  if (profile && cmsGetColorSpace(profile.get()) != expected) profile.reset();
  return profile;
}

SharedTransform MakeTransform(std::span<const std::uint8_t> bytes, cmsColorSpaceSignature space,
                              cmsUInt32Number inputFormat, cmsUInt32Number outputFormat) {
  const Profile source = OpenProfile(bytes, space);
  if (!source) return nullptr;
  const Profile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  // Without lcms's one-pixel cache a transform may serve several threads at once.
  cmsHTRANSFORM transform = cmsCreateTransform(source.get(), inputFormat, srgb.get(), outputFormat,
                                               INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (transform == nullptr) return nullptr;
  return SharedTransform(transform, cmsDeleteTransform);
}

// Building a transform takes milliseconds (lcms inverts the sRGB curves numerically), longer
// than converting a thumbnail with it, and the photos of one camera or phone share a profile:
// the last few transforms are kept.
class TransformCache {
 public:
  SharedTransform Get(std::span<const std::uint8_t> profile, cmsColorSpaceSignature space,
                      cmsUInt32Number inputFormat, cmsUInt32Number outputFormat) {
    {
      const std::lock_guard lock(mutex_);
      for (const Entry& entry : entries_) {
        if (entry.input == inputFormat && entry.output == outputFormat &&
            std::ranges::equal(entry.profile, profile)) {
          return entry.transform;
        }
      }
    }
    SharedTransform transform = MakeTransform(profile, space, inputFormat, outputFormat);
    if (!transform || profile.size() > kMaxProfileBytes) return transform;
    const std::lock_guard lock(mutex_);
    entries_.push_front({{profile.begin(), profile.end()}, inputFormat, outputFormat, transform});
    if (entries_.size() > kEntries) entries_.pop_back();
    return transform;
  }

 private:
  static constexpr std::size_t kEntries = 4;
  static constexpr std::size_t kMaxProfileBytes = 1024 * 1024;

  struct Entry {
    std::vector<std::uint8_t> profile;
    cmsUInt32Number input;
    cmsUInt32Number output;
    SharedTransform transform;
  };
  std::mutex mutex_;
  std::deque<Entry> entries_;
};

SharedTransform CachedTransform(std::span<const std::uint8_t> profile, cmsColorSpaceSignature space,
                                cmsUInt32Number inputFormat, cmsUInt32Number outputFormat) {
  static TransformCache cache;
  return cache.Get(profile, space, inputFormat, outputFormat);
}

std::uint8_t Product(int a, int b) { return static_cast<std::uint8_t>((a * b + 127) / 255); }

}  // namespace

struct CmykToRgb::State {
  SharedTransform transform;
};

CmykToRgb::CmykToRgb(std::span<const std::uint8_t> profile, bool inverted)
    : state_(std::make_unique<State>()), inverted_(inverted) {
  // lcms's reversed CMYK flavour reads the samples as Adobe stores them.
  if (!profile.empty()) {
    state_->transform = CachedTransform(profile, cmsSigCmykData,
                                        inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, TYPE_RGB_8);
  }
}

CmykToRgb::~CmykToRgb() = default;

void CmykToRgb::Convert(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels) const {
  if (state_->transform) {
    cmsDoTransform(state_->transform.get(), cmyk, rgb, static_cast<cmsUInt32Number>(pixels));
    return;
  }
  // Without a profile: each colour is what its ink and the black ink leave of white.
  const int flip = inverted_ ? 0 : 255;
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    const int white = cmyk[3] ^ flip;
    rgb[0] = Product(cmyk[0] ^ flip, white);
    rgb[1] = Product(cmyk[1] ^ flip, white);
    rgb[2] = Product(cmyk[2] ^ flip, white);
  }
}

bool ConvertToSrgb(std::span<const std::uint8_t> profile, bool grey, Picture& picture) {
  if (profile.empty() || picture.Empty()) return false;
  const auto pixels = static_cast<cmsUInt32Number>(picture.width) *
                      static_cast<cmsUInt32Number>(picture.height);
  if (!grey) {
    // Converted after downscaling: a few thousand pixels instead of the decoded millions.
    const SharedTransform transform = CachedTransform(profile, cmsSigRgbData, TYPE_BGRA_8, TYPE_BGRA_8);
    if (!transform) return false;
    cmsDoTransform(transform.get(), picture.bgra.data(), picture.bgra.data(), pixels);
    return true;
  }
  const SharedTransform transform = CachedTransform(profile, cmsSigGrayData, TYPE_GRAY_8, TYPE_BGRA_8);
  if (!transform) return false;
  // A grey picture carries its value in all three colour bytes; lcms wants it once a pixel.
  std::vector<std::uint8_t> values(pixels);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = picture.bgra[4 * i];
  cmsDoTransform(transform.get(), values.data(), picture.bgra.data(), pixels);
  return true;
}

}  // namespace gp
