// The bounds every thumbnail request lives within, shared by the shell (which enforces the
// deadline and, in sanitizer builds, the memory bound) and the host (which sets its limits).
#pragma once

#include <chrono>
#include <cstdint>

#include "providers/core/ThumbnailProvider.h"

namespace gp::thumbhost {

// Wall-clock time a request may take from the shell's point of view, start of the worker included.
inline constexpr std::chrono::milliseconds kRequestDeadline{10'000};

// Memory a decoder may use besides the picture it hands back: the bound the desktop's own video
// thumbnailer sets itself.
inline constexpr std::uint64_t kDecoderMemoryBytes = std::uint64_t{1} << 30;

// CPU seconds a worker may burn; decoders run several threads, so this exceeds the deadline.
inline constexpr int kWorkerCpuSeconds = 30;

// Descriptors a worker may hold: its file, its reply socket and answer, and the few a decoder
// opens for itself (fonts, configuration).
inline constexpr int kWorkerOpenFiles = 32;

inline std::uint64_t PictureBytes(Box box) {
  return static_cast<std::uint64_t>(box.width) * static_cast<std::uint64_t>(box.height) * 4;
}

// Address space (or, under AddressSanitizer, resident memory) a worker for this box may have.
// The picture is counted twice: the decoder's copy and the answer's.
inline std::uint64_t WorkerMemoryBound(Box box) { return kDecoderMemoryBytes + 2 * PictureBytes(box); }

}  // namespace gp::thumbhost
