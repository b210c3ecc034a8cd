// JPEG XL thumbnails through libjxl. A picture whose box is an eighth of its size or less stops
// at the first progressive step that covers the box (the DC image of a lossy file at 1/8, or a
// pass of a progressive one), flushed at full size and shrunk; others are decoded whole. XYB
// (lossy) pictures are asked for in sRGB, which libjxl renders itself; the others come in their
// own space, converted through the ICC profile libjxl describes them by. The orientation is
// kept out of libjxl and applied once, by the Downscaler. Animations show their first frame.
// HDR pictures (PQ, HLG, or linear light with an intensity target above SDR's) come as half
// floats in their own transfer and are shown as HDR video and OpenEXR are: turned into light
// (providers/core/HdrSignal.h), averaged down and tone-mapped (providers/core/LinearShrinker.h).
#include <jxl/decode.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/HalfFloat.h"
#include "providers/core/HdrSignal.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/core/LinearShrinker.h"
#include "providers/core/Orientation.h"
#include "providers/jxl/JxlFamily.h"

namespace gp {
namespace {

// The decoder's threads: libjxl splits a frame into groups, which scale to a few cores.
constexpr unsigned kMaxThreads = 4;

JxlColorEncoding Srgb(bool grey) {
  JxlColorEncoding srgb{};
  srgb.color_space = grey ? JXL_COLOR_SPACE_GRAY : JXL_COLOR_SPACE_RGB;
  srgb.white_point = JXL_WHITE_POINT_D65;
  srgb.primaries = JXL_PRIMARIES_SRGB;
  srgb.transfer_function = JXL_TRANSFER_FUNCTION_SRGB;
  srgb.rendering_intent = JXL_RENDERING_INTENT_PERCEPTUAL;
  return srgb;
}

bool IsSrgb(const JxlColorEncoding& e) {
  const bool primaries = e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_SRGB;
  return (e.color_space == JXL_COLOR_SPACE_RGB || e.color_space == JXL_COLOR_SPACE_GRAY) && primaries &&
         e.white_point == JXL_WHITE_POINT_D65 && e.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// SDR's intensity target, libjxl's default: pictures graded above it are HDR.
constexpr float kSdrIntensityTarget = 255.0f;

// The picture as it comes out of libjxl, in its stored orientation, and how to show it.
struct Decoding {
  JxlBasicInfo info{};
  int channels = 0;
  std::vector<std::uint8_t> pixels;  // 8-bit samples, or half floats for HDR
  bool hdr = false;
  HdrSignal signal;
  std::vector<std::uint8_t> profile;  // empty when the pixels are sRGB
  std::size_t coarsestStep = 1;       // the largest downsampling of a progressive step that covers the box
  bool frameStarted = false;
  bool haveBuffer = false;
};

// How far a progressive step may be downsampled and still cover the box the picture is fitted
// to: 8, 4, 2 or 1 (no step short of the whole picture).
std::size_t CoarsestStepCovering(std::uint32_t storedWidth, std::uint32_t storedHeight, int fitWidth, int fitHeight) {
  for (std::size_t ratio = 8; ratio > 1; ratio /= 2) {
    if (storedWidth / ratio >= static_cast<std::uint32_t>(fitWidth) &&
        storedHeight / ratio >= static_cast<std::uint32_t>(fitHeight))
      return ratio;
  }
  return 1;
}

Verdict OnBasicInfo(JxlDecoder* dec, Box box, Decoding& d) {
  if (JxlDecoderGetBasicInfo(dec, &d.info) != JXL_DEC_SUCCESS) return Verdict::Broken("libjxl: no basic info");
  const JxlBasicInfo& info = d.info;
  if (!WithinRasterLimits(info.xsize, info.ysize) || std::uint64_t{info.xsize} * info.ysize > kMaxWholeDecodePixels)
    return Verdict::Broken("larger than a thumbnail may decode");
  if (info.num_color_channels != 1 && info.num_color_channels != 3) return Verdict::Broken("libjxl: odd channels");
  d.channels = static_cast<int>(info.num_color_channels) + (info.alpha_bits > 0 ? 1 : 0);
  const Orientation orientation = OrientationFromExif(static_cast<int>(info.orientation));
  const bool swapped = SwapsSides(orientation);
  const FittedSize shown = FitInBox(swapped ? info.ysize : info.xsize, swapped ? info.xsize : info.ysize, box, false);
  const int fitWidth = swapped ? shown.height : shown.width, fitHeight = swapped ? shown.width : shown.height;
  d.coarsestStep = CoarsestStepCovering(info.xsize, info.ysize, fitWidth, fitHeight);
  return Verdict::kOk;
}

// The HDR signal the original encoding describes, if it is one whose light we can show: PQ or
// HLG, or linear graded above SDR, with BT.709 or BT.2020 primaries.
bool HdrSignalOf(const JxlColorEncoding& e, float intensityTarget, HdrSignal& signal) {
  if (e.transfer_function == JXL_TRANSFER_FUNCTION_PQ)
    signal.transfer = HdrTransfer::kPq;
  else if (e.transfer_function == JXL_TRANSFER_FUNCTION_HLG)
    signal.transfer = HdrTransfer::kHlg;
  else if (e.transfer_function == JXL_TRANSFER_FUNCTION_LINEAR && intensityTarget > kSdrIntensityTarget)
    signal.transfer = HdrTransfer::kLinear;
  else
    return false;
  signal.bt2020Primaries = e.primaries == JXL_PRIMARIES_2100;
  signal.peakNits = intensityTarget;
  return e.white_point == JXL_WHITE_POINT_D65 &&
         (e.color_space == JXL_COLOR_SPACE_GRAY || e.primaries == JXL_PRIMARIES_2100 ||
          e.primaries == JXL_PRIMARIES_SRGB);
}

bool SameSignal(const JxlColorEncoding& a, const JxlColorEncoding& b) {
  return a.transfer_function == b.transfer_function && a.white_point == b.white_point &&
         (a.color_space == JXL_COLOR_SPACE_GRAY || a.primaries == b.primaries);
}

// An HDR picture is asked for in its own signal (libjxl renders lossy ones to it; lossless ones
// are stored so), and its light is worked out here.
bool ChooseHdr(JxlDecoder* dec, Decoding& d) {
  JxlColorEncoding original{};
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &original) !=
          JXL_DEC_SUCCESS ||
      !HdrSignalOf(original, d.info.intensity_target, d.signal))
    return false;
  if (!d.info.uses_original_profile) JxlDecoderSetPreferredColorProfile(dec, &original);
  JxlColorEncoding data{};
  return JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &data) == JXL_DEC_SUCCESS &&
         SameSignal(data, original);
}

Verdict OnColourEncoding(JxlDecoder* dec, Decoding& d) {
  const bool grey = d.info.num_color_channels == 1;
  d.hdr = ChooseHdr(dec, d);
  if (d.hdr) return Verdict::kOk;
  if (!d.info.uses_original_profile) {
    const JxlColorEncoding srgb = Srgb(grey);
    JxlDecoderSetPreferredColorProfile(dec, &srgb);  // a preference: the data's profile says what came
  }
  JxlColorEncoding encoded{};
  if (JxlDecoderGetColorAsEncodedProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &encoded) == JXL_DEC_SUCCESS &&
      IsSrgb(encoded))
    return Verdict::kOk;
  std::size_t size = 0;
  if (JxlDecoderGetICCProfileSize(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) != JXL_DEC_SUCCESS || size == 0)
    return Verdict::kOk;  // shown as sRGB, as a viewer without colour management would
  if (size > 16 * 1024 * 1024) return Verdict::Broken("its colour profile is implausibly large");
  d.profile.resize(size);
  if (JxlDecoderGetColorAsICCProfile(dec, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, d.profile.data(), size) !=
      JXL_DEC_SUCCESS)
    d.profile.clear();
  return Verdict::kOk;
}

JxlPixelFormat FormatOf(const Decoding& d) {
  return {static_cast<std::uint32_t>(d.channels), d.hdr ? JXL_TYPE_FLOAT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
}

std::size_t SampleBytes(const Decoding& d) { return d.hdr ? 2 : 1; }

Verdict OnNeedBuffer(JxlDecoder* dec, Decoding& d) {
  const JxlPixelFormat format = FormatOf(d);
  std::size_t size = 0;
  if (JxlDecoderImageOutBufferSize(dec, &format, &size) != JXL_DEC_SUCCESS) return Verdict::Broken("libjxl: no size");
  const std::size_t expected =
      std::size_t{d.info.xsize} * d.info.ysize * static_cast<std::size_t>(d.channels) * SampleBytes(d);
  if (size != expected) return Verdict::Broken("libjxl: an output of unexpected size");
  // Half floats take twice the bytes: the whole-decode bound counts bytes of 8-bit RGBA.
  if (expected > kMaxWholeDecodePixels * 4) return Verdict::Broken("larger than a thumbnail may decode");
  // Zeroed, so rows a truncated file never delivers stay transparent black.
  d.pixels.assign(size, 0);
  if (JxlDecoderSetImageOutBuffer(dec, &format, d.pixels.data(), d.pixels.size()) != JXL_DEC_SUCCESS)
    return Verdict::Broken("libjxl: the output buffer was refused");
  d.haveBuffer = true;
  return Verdict::kOk;
}

RowFormat RowFormatOf(const Decoding& d) {
  switch (d.channels) {
    case 1: return RowFormat::kGray8;
    case 2: return RowFormat::kGrayAlpha8;
    case 3: return RowFormat::kRgb8;
    default: return RowFormat::kRgba8;
  }
}

// HDR: each row's half floats through the signal's curve to light, averaged down, tone-mapped.
void FinishHdr(const Decoding& d, Box box, Picture& out) {
  const auto w = static_cast<int>(d.info.xsize), h = static_cast<int>(d.info.ysize);
  const Orientation orientation = OrientationFromExif(static_cast<int>(d.info.orientation));
  const bool swapped = SwapsSides(orientation);
  const FittedSize shown = FitInBox(swapped ? h : w, swapped ? w : h, box, false);
  LinearShrinker shrinker(w, h, std::min(swapped ? shown.height : shown.width, w),
                          std::min(swapped ? shown.width : shown.height, h));
  const HdrLight light(d.signal);
  const auto toLinear = [&](float v) -> double {
    switch (d.signal.transfer) {
      case HdrTransfer::kPq: return PqToNits(v);
      case HdrTransfer::kHlg: return HlgToScene(v);
      default: return std::isfinite(v) ? std::max(v, 0.0f) * d.info.intensity_target : 0.0;
    }
  };
  const auto channels = static_cast<std::size_t>(d.channels);
  const bool grey = d.info.num_color_channels == 1, alpha = d.info.alpha_bits > 0;
  std::vector<std::uint16_t> halves(static_cast<std::size_t>(w) * channels);
  std::vector<float> row(static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::memcpy(halves.data(), d.pixels.data() + static_cast<std::size_t>(y) * halves.size() * 2, halves.size() * 2);
    for (std::size_t x = 0; x < static_cast<std::size_t>(w); ++x) {
      const std::uint16_t* p = halves.data() + x * channels;
      double r = toLinear(HalfToFloat(p[0]));
      double g = grey ? r : toLinear(HalfToFloat(p[1])), b = grey ? r : toLinear(HalfToFloat(p[2]));
      light.ToSdrWhite(r, g, b);
      float* o = row.data() + x * 4;
      o[0] = static_cast<float>(r), o[1] = static_cast<float>(g), o[2] = static_cast<float>(b);
      o[3] = alpha ? std::clamp(HalfToFloat(p[channels - 1]), 0.0f, 1.0f) : 1.0f;
    }
    shrinker.PushRow(row.data());
  }
  out = ApplyOrientation(shrinker.Finish(), orientation);
  out.SetSource(swapped ? h : w, swapped ? w : h);
}

void Finish(const Decoding& d, Box box, Picture& out) {
  if (d.hdr) {
    FinishHdr(d, box, out);
    return;
  }
  const auto w = static_cast<int>(d.info.xsize), h = static_cast<int>(d.info.ysize);
  const Orientation orientation = OrientationFromExif(static_cast<int>(d.info.orientation));
  const bool swapped = SwapsSides(orientation);
  const FittedSize shown = FitInBox(swapped ? h : w, swapped ? w : h, box, false);
  Downscaler scaler(w, h, swapped ? shown.height : shown.width, swapped ? shown.width : shown.height, RowFormatOf(d),
                    orientation);
  scaler.PushRows(d.pixels.data(), static_cast<std::size_t>(w) * static_cast<std::size_t>(d.channels), h);
  out = scaler.Finish();
  out.SetSource(swapped ? h : w, swapped ? w : h);
  ConvertToSrgb(d.profile, d.info.num_color_channels == 1, out);
}

Verdict Decode(std::span<const std::uint8_t> data, Box box, Picture& out) {
  const JxlDecoderPtr dec = JxlDecoderMake(nullptr);
  if (!dec) return Verdict::Broken("libjxl: no decoder");
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
  const JxlThreadParallelRunnerPtr runner = JxlThreadParallelRunnerMake(nullptr, threads);
  if (!runner || JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get()) != JXL_DEC_SUCCESS)
    return Verdict::Broken("libjxl: no threads");
  constexpr int kEvents =
      JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FRAME | JXL_DEC_FRAME_PROGRESSION | JXL_DEC_FULL_IMAGE;
  if (JxlDecoderSubscribeEvents(dec.get(), kEvents) != JXL_DEC_SUCCESS ||
      JxlDecoderSetKeepOrientation(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetUnpremultiplyAlpha(dec.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
      JxlDecoderSetProgressiveDetail(dec.get(), kPasses) != JXL_DEC_SUCCESS ||
      JxlDecoderSetInput(dec.get(), data.data(), data.size()) != JXL_DEC_SUCCESS)
    return Verdict::Broken("libjxl: cannot be set up");
  // The input is left open: a truncated file then asks for more, and what it has is flushed.

  Decoding d;
  for (;;) {
    const JxlDecoderStatus status = JxlDecoderProcessInput(dec.get());
    Verdict step = Verdict::kOk;
    switch (status) {
      case JXL_DEC_BASIC_INFO: step = OnBasicInfo(dec.get(), box, d); break;
      case JXL_DEC_COLOR_ENCODING: step = OnColourEncoding(dec.get(), d); break;
      case JXL_DEC_NEED_IMAGE_OUT_BUFFER: step = OnNeedBuffer(dec.get(), d); break;
      case JXL_DEC_FRAME: d.frameStarted = true; break;
      case JXL_DEC_FRAME_PROGRESSION: {
        const std::size_t ratio = JxlDecoderGetIntendedDownsamplingRatio(dec.get());
        if (ratio > 1 && ratio <= d.coarsestStep && JxlDecoderFlushImage(dec.get()) == JXL_DEC_SUCCESS) {
          Finish(d, box, out);
          return Verdict::kOk;
        }
        break;
      }
      case JXL_DEC_FULL_IMAGE:
        if (!d.haveBuffer) return Verdict::Broken("libjxl: a frame without pixels");
        Finish(d, box, out);
        return Verdict::kOk;
      case JXL_DEC_NEED_MORE_INPUT:
        // A truncated file: what its first frame has so far, if libjxl can give anything.
        if (d.frameStarted && d.haveBuffer && JxlDecoderFlushImage(dec.get()) == JXL_DEC_SUCCESS) {
          Finish(d, box, out);
          return Verdict::kOk;
        }
        return Verdict::Broken("libjxl: the file ends early");
      case JXL_DEC_SUCCESS: return Verdict::Broken("libjxl: no frame");
      case JXL_DEC_ERROR: return Verdict::Broken("libjxl: the codestream is invalid");
      default: break;
    }
    if (step != Verdict::kOk) return step;
  }
}

class JxlProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "JPEG XL"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasJxlSignature(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    FileBytes bytes;
    if (!bytes.Read(file.Fd(), kMaxRasterFileBytes)) return Verdict::Broken("larger than 512 MiB, or unreadable");
    return Decode(bytes.Bytes(), box, out);
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeJxlProvider() { return std::make_unique<JxlProvider>(); }

}  // namespace gp
