// The bounds every thumbnail request lives within, shared by the shell (which enforces the
// deadline and, in sanitizer builds, the memory bound) and the host (which sets its limits).
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

#include "providers/core/Limits.h"
#include "providers/core/ThumbnailProvider.h"

namespace gp::thumbhost {

// Wall-clock time a request may take from the shell's point of view, start of the worker included.
inline constexpr std::chrono::milliseconds kRequestDeadline{10'000};

// How long the host may take to acknowledge a request (it forwards it and sends the worker's
// pidfd, which takes well under a millisecond): a host that misses it is stopped or spinning, and
// is replaced.
inline constexpr std::chrono::milliseconds kHostAcknowledgementDeadline{3'000};

// Memory a decoder may use besides the picture it hands back: the bound the desktop's own video
// thumbnailer sets itself.
inline constexpr std::uint64_t kDecoderMemoryBytes = std::uint64_t{1} << 30;

// CPU seconds a worker may burn; decoders run several threads, so this exceeds the deadline.
inline constexpr int kWorkerCpuSeconds = 30;

// Descriptors a worker may hold: its file, its reply socket and answer's memfd, and the few a decoder
// opens for itself (fonts, configuration).
inline constexpr int kWorkerOpenFiles = 32;

inline std::uint64_t PictureBytes(Box box) {
  return static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.height) * 4;
}

// The largest box a request asks for: no side past what a raster provider makes, no more pixels
// than a picture may have. A larger box is shrunk to fit, its proportions kept, so that the answer
// still fits the box asked for and its memfd stays a bounded size.
inline Box ClampedBox(Box box) {
  const auto side = static_cast<int>(kMaxRasterSide);
  Box clamped{std::clamp(box.width, 0, side), std::clamp(box.height, 0, side)};
  const auto pixels = [](Box b) { return static_cast<std::uint64_t>(b.width) * static_cast<std::uint64_t>(b.height); };
  if (pixels(clamped) > kMaxRasterPixels) {
    const double scale = std::sqrt(static_cast<double>(kMaxRasterPixels) / static_cast<double>(pixels(clamped)));
    clamped = {std::max(1, static_cast<int>(clamped.width * scale)),
               std::max(1, static_cast<int>(clamped.height * scale))};
    while (pixels(clamped) > kMaxRasterPixels)
      clamped = {std::max(1, clamped.width - 1), std::max(1, clamped.height - 1)};
  }
  return clamped;
}

// Address space (or, under AddressSanitizer, resident memory) a worker for this box may have.
// The picture is counted twice: the decoder's copy and the answer's.
inline std::uint64_t WorkerMemoryBound(Box box) { return kDecoderMemoryBytes + 2 * PictureBytes(box); }

}  // namespace gp::thumbhost
