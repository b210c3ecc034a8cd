/*
 * Converts pixels to sRGB through Little CMS, and builds ICC profile bytes from CICP colour codes.
 * Whole pictures go through ConvertToSrgb, which skips the work when an RGB profile is already
 * sRGB. RGBA runs go through an IccToSrgb object, which holds either a transform or a grey table
 * made once in FromProfile. Both paths take their transforms from one mutex-guarded cache, and
 * shared ownership keeps a transform alive for its users after the cache drops it.
 */
#include "providers/core/IccToSrgb.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>

#include "providers/core/IccTransforms.h"
#include "providers/core/LcmsOwners.h"

namespace gp {
namespace {

// The embedded profile, if it parses and describes the colour space the samples are in.
LcmsProfile OpenProfile(std::span<const std::uint8_t> bytes, cmsColorSpaceSignature expected) {
  // lcms takes a 32-bit length, so a longer span would be cut by the cast below.
  if (bytes.empty() || bytes.size() > std::numeric_limits<cmsUInt32Number>::max()) return nullptr;
  LcmsProfile profile(cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size())));
  // The pixel formats passed later assume this colour space. FromProfile also relies on the
  // refusal to tell grey profiles from RGB ones.
  if (profile && cmsGetColorSpace(profile.get()) != expected) profile.reset();
  return profile;
}

// What a profile must match to be sRGB's own: its colorants and its curves at a few points.
constexpr std::size_t kCurvePoints = 33;
// Spreads the points evenly over 0..1 with both ends included: 0 gives 0, 16 gives 0.5 and 32
// gives 1.
float CurvePoint(std::size_t i) { return static_cast<float>(i) / static_cast<float>(kCurvePoints - 1); }

struct SrgbSignature {
  std::array<cmsCIEXYZ, 3> colorants{};
  std::array<float, kCurvePoints> curve{};
};

constexpr std::array<cmsTagSignature, 3> kColorantTags = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                          cmsSigBlueColorantTag};
constexpr std::array<cmsTagSignature, 3> kCurveTags = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};

// Built on first use and then shared; initialisation of a function's static is thread-safe. The
// red curve alone is sampled because sRGB has the same curve for all three channels.
const SrgbSignature& Srgb() {
  static const SrgbSignature signature = [] {
    SrgbSignature made;
    const LcmsProfile srgb(cmsCreate_sRGBProfile());
    const auto* curve = srgb ? static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), cmsSigRedTRCTag)) : nullptr;
    for (std::size_t i = 0; srgb && i < kColorantTags.size(); ++i) {
      if (const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), kColorantTags[i])))
        made.colorants[i] = *xyz;
    }
    for (std::size_t i = 0; curve != nullptr && i < made.curve.size(); ++i)
      made.curve[i] = cmsEvalToneCurveFloat(curve, CurvePoint(i));
    return made;
  }();
  return signature;
}

// True for an RGB profile that is sRGB's matrix and curves (as most cameras and many phones
// embed; tabulated curves included), so converting through it would change no pixel. Telling
// costs microseconds; building the transform costs milliseconds, which a worker made for one
// request pays every time.
bool IsSrgbItself(std::span<const std::uint8_t> bytes) {
  // Colorants are stored to 1/65536; makers round sRGB's to 1/10000. Curves within a quarter
  // of an 8-bit step.
  constexpr double kColorantTolerance = 0.0005;
  constexpr float kCurveTolerance = 0.001f;
  const LcmsProfile profile = OpenProfile(bytes, cmsSigRgbData);
  // A profile can carry lookup tables beside its matrix and curves, and lcms prefers the tables.
  // Matching colorants and curves would then say nothing about the real conversion, so such a
  // profile is not treated as sRGB.
  if (!profile || !cmsIsMatrixShaper(profile.get()) ||
      cmsIsCLUT(profile.get(), INTENT_PERCEPTUAL, LCMS_USED_AS_INPUT)) {
    return false;
  }
  const SrgbSignature& srgb = Srgb();
  for (std::size_t i = 0; i < kColorantTags.size(); ++i) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), kColorantTags[i]));
    const cmsCIEXYZ& want = srgb.colorants[i];
    if (xyz == nullptr || std::abs(xyz->X - want.X) > kColorantTolerance ||
        std::abs(xyz->Y - want.Y) > kColorantTolerance || std::abs(xyz->Z - want.Z) > kColorantTolerance) {
      return false;
    }
  }
  for (const cmsTagSignature tag : kCurveTags) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), tag));
    if (curve == nullptr) return false;
    for (std::size_t i = 0; i < kCurvePoints; ++i)
      if (std::abs(cmsEvalToneCurveFloat(curve, CurvePoint(i)) - srgb.curve[i]) > kCurveTolerance) return false;
  }
  return true;
}

SharedTransform MakeTransform(std::span<const std::uint8_t> bytes, cmsColorSpaceSignature space,
                              cmsUInt32Number inputFormat, cmsUInt32Number outputFormat) {
  const LcmsProfile source = OpenProfile(bytes, space);
  if (!source) return nullptr;
  const LcmsProfile srgb(cmsCreate_sRGBProfile());
  if (!srgb) return nullptr;
  // Without its one-pixel cache a transform holds no state that changes during use, so several
  // threads can share it. It does not need the profiles once created, so both may close on return.
  cmsHTRANSFORM transform =
      cmsCreateTransform(source.get(), inputFormat, srgb.get(), outputFormat, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  if (transform == nullptr) return nullptr;
  return SharedTransform(transform, cmsDeleteTransform);
}

// Keeps the latest few transforms, newest first. A hit does not move its entry, so the one
// inserted earliest is dropped first, however often it is used.
class TransformCache {
 public:
  SharedTransform Get(std::span<const std::uint8_t> profile, cmsColorSpaceSignature space, cmsUInt32Number inputFormat,
                      cmsUInt32Number outputFormat) {
    {
      const std::lock_guard lock(mutex_);
      for (const Entry& entry : entries_) {
        // The space is not compared, so an input format must go with the same space on every call,
        // as TYPE_GRAY_8 goes with grey here.
        if (entry.input == inputFormat && entry.output == outputFormat && std::ranges::equal(entry.profile, profile)) {
          return entry.transform;
        }
      }
    }
    // Built outside the lock so that a slow build does not hold up other threads. Two threads
    // missing on the same profile may both build and insert it, which costs only a slot.
    SharedTransform transform = MakeTransform(profile, space, inputFormat, outputFormat);
    // Failures are not remembered, so a bad profile is parsed again on each call. A profile over
    // the limit still gets its transform but is not copied into the cache.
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

}  // namespace

SharedTransform CachedSrgbTransform(std::span<const std::uint8_t> profile, cmsColorSpaceSignature space,
                                    cmsUInt32Number inputFormat, cmsUInt32Number outputFormat) {
  static TransformCache cache;
  return cache.Get(profile, space, inputFormat, outputFormat);
}

// On false the pixels are unchanged; on true they are sRGB, converted in place where needed.
bool ConvertToSrgb(std::span<const std::uint8_t> profile, bool grey, Picture& picture) {
  if (profile.empty() || picture.Empty()) return false;
  if (!grey && IsSrgbItself(profile)) return true;  // the pixels are sRGB already
  const auto pixels = static_cast<cmsUInt32Number>(picture.width) * static_cast<cmsUInt32Number>(picture.height);
  if (!grey) {
    const SharedTransform transform = CachedSrgbTransform(profile, cmsSigRgbData, TYPE_BGRA_8, TYPE_BGRA_8);
    if (!transform) return false;
    // Source and destination may be the same buffer because both formats take 4 bytes a pixel.
    // lcms leaves the extra channel alone, so alpha keeps its value.
    cmsDoTransform(transform.get(), picture.bgra.data(), picture.bgra.data(), pixels);
    return true;
  }
  const SharedTransform transform = CachedSrgbTransform(profile, cmsSigGrayData, TYPE_GRAY_8, TYPE_BGRA_8);
  if (!transform) return false;
  // A grey picture carries its value in all three colour bytes; lcms wants it once a pixel.
  std::vector<std::uint8_t> values(pixels);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = picture.bgra[4 * i];
  // The separate input buffer keeps the wider output from overwriting values not yet read. Alpha
  // stays as it was in the picture.
  cmsDoTransform(transform.get(), values.data(), picture.bgra.data(), pixels);
  return true;
}

// Exactly one path is ready once FromProfile succeeds: rgb is set, or grey is true and the table
// is filled.
struct IccToSrgb::State {
  SharedTransform rgb;  // RGBA to RGBA, for RGB profiles
  // Grey profiles have one input channel, so a 256-entry table replaces the transform.
  bool grey = false;
  std::array<std::array<std::uint8_t, 3>, 256> greyToRgb{};
};

IccToSrgb::IccToSrgb(std::unique_ptr<State> state) : state_(std::move(state)) {}
IccToSrgb::~IccToSrgb() = default;

// Tries the bytes as an RGB profile first, then as a grey one; null when neither gives a
// transform.
std::unique_ptr<IccToSrgb> IccToSrgb::FromProfile(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<State>();
  state->rgb = CachedSrgbTransform(bytes, cmsSigRgbData, TYPE_RGBA_8, TYPE_RGBA_8);
  if (!state->rgb) {
    const SharedTransform toRgb = CachedSrgbTransform(bytes, cmsSigGrayData, TYPE_GRAY_8, TYPE_RGB_8);
    if (!toRgb) return nullptr;
    std::array<std::uint8_t, 256> levels{};
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = static_cast<std::uint8_t>(i);
    // Runs every possible grey level through the transform once. The nested arrays lie in memory
    // as packed RGB triples, which is the layout TYPE_RGB_8 writes.
    cmsDoTransform(toRgb.get(), levels.data(), state->greyToRgb.data(), 256);
    state->grey = true;
  }
  return std::make_unique<IccToSrgb>(std::move(state));
}

// Converts in place and leaves alpha alone. With a grey profile only the first byte of each pixel
// is read, so the grey value must be there.
void IccToSrgb::ConvertRgba(std::uint8_t* rgba, std::size_t count) const {
  if (state_->grey) {
    for (std::size_t i = 0; i < count; ++i, rgba += 4) {
      const auto& rgb = state_->greyToRgb[rgba[0]];
      rgba[0] = rgb[0];
      rgba[1] = rgb[1];
      rgba[2] = rgb[2];
    }
    return;
  }
  cmsDoTransform(state_->rgb.get(), rgba, rgba, static_cast<cmsUInt32Number>(count));
}

// Returns an empty vector when no profile is needed or none can be made; ConvertToSrgb answers
// false to empty bytes.
std::vector<std::uint8_t> ProfileForCicp(int primaries, int transfer) {
  // x, y of red, green and blue.
  struct Gamut {
    int code;
    cmsCIExyYTRIPLE xy;
  };
  static constexpr Gamut kGamuts[] = {
      {9, {{0.708, 0.292, 1}, {0.170, 0.797, 1}, {0.131, 0.046, 1}}},   // BT.2020
      {11, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},  // DCI-P3 (shown with a D65 white)
      {12, {{0.680, 0.320, 1}, {0.265, 0.690, 1}, {0.150, 0.060, 1}}},  // Display P3
  };
  const auto gamut = std::ranges::find(kGamuts, primaries, &Gamut::code);
  // 1 (BT.709) and 2 (unspecified) are sRGB's primaries; PQ (16) and HLG (18) are HDR.
  if (gamut == std::end(kGamuts) || transfer == 16 || transfer == 18) return {};
  const cmsCIExyY d65{0.3127, 0.3290, 1};
  // sRGB's curve (13, and unspecified) or BT.709's (1, 6, 14, 15), as parametric curves.
  const bool bt709 = transfer == 1 || transfer == 6 || transfer == 14 || transfer == 15;
  // The order is that of lcms's parametric type 4: g, a, b, c, d, meaning (a * x + b)^g from d
  // upwards and c * x below. A signal of 0.5 gives about 0.214 with sRGB's numbers and 0.260 with
  // BT.709's.
  const cmsFloat64Number srgb[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
  const cmsFloat64Number rec709[5] = {1 / 0.45, 1 / 1.099, 0.099 / 1.099, 1 / 4.5, 0.081};
  struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
  };
  const std::unique_ptr<cmsToneCurve, CurveFree> curve(cmsBuildParametricToneCurve(nullptr, 4, bt709 ? rec709 : srgb));
  if (!curve) return {};
  // One curve serves all three channels; the profile stores its own copies, so the owner above can
  // free it.
  cmsToneCurve* curves[3] = {curve.get(), curve.get(), curve.get()};
  const LcmsProfile profile(cmsCreateRGBProfile(&d65, &gamut->xy, curves));
  cmsUInt32Number size = 0;
  // With a null buffer lcms only reports the size needed; the second call writes the bytes.
  if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  return bytes;
}

}  // namespace gp
