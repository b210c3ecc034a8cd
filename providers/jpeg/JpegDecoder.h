// One JPEG stream decoded by libjpeg at the reduced DCT scale a thumbnail needs, streamed row
// by row into the Downscaler so that a large photo is never held whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "providers/core/Orientation.h"
#include "providers/core/ThumbnailProvider.h"
#include "providers/jpeg/JpegBytes.h"

namespace gp {

// The smallest DCT scale, in eighths (1..8), whose output is at least target on both axes;
// libjpeg rounds scaled sides up.
int ChooseDctScale(int width, int height, int targetWidth, int targetHeight);

// Tests, fuzzing and benchmarks: baseline scans of at least minBytes are decoded on at most
// threads threads (1: never on threads), read waveBytes at a time, at least shareBytes a thread;
// 0 for any restores its default.
void SetParallelScanForTesting(int threads, std::size_t minBytes, std::size_t waveBytes = 0,
                               std::size_t shareBytes = 0);

class JpegDecoder {
 public:
  // bytes must stay readable while the decoder lives.
  explicit JpegDecoder(const JpegBytes& bytes);
  ~JpegDecoder();
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // False when libjpeg refuses the stream (12-bit, no image, bad markers) or the image is
  // larger than we are willing to decode.
  bool ReadHeader();
  // libjpeg's message for the error that made ReadHeader or Decode fail; empty when none.
  std::string Failure() const;
  int Width() const;  // as stored, before any EXIF orientation
  int Height() const;
  bool Progressive() const;

  // Decodes to exactly width x height (at most the stored size), converted to sRGB through
  // icc when that profile suits the image and turned for display by orientation. A stream that
  // breaks off gives the rows libjpeg recovered; false when not one row came out.
  bool Decode(int width, int height, std::span<const std::uint8_t> icc, Orientation orientation, Picture& out);
  // Whether Decode took the scan's coefficients from a decode on threads.
  bool ScanDecodedAhead() const;

  struct Session;

 private:
  std::unique_ptr<Session> session_;
};

}  // namespace gp
