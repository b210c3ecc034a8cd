// Walking a JPEG stream segment by segment, bounded, for the few things libjpeg does not do
// for us (metadata it does not interpret, scans a thumbnail does not need).
#pragma once

#include <cstdint>

#include "providers/jpeg/JpegBytes.h"

namespace gp {

inline constexpr std::uint8_t kJpegStartOfScan = 0xDA;

struct JpegSegment {
  std::uint8_t marker = 0;
  std::uint64_t offset = 0;       // of the marker's 0xFF
  std::uint64_t size = 0;         // up to the next marker: a scan's entropy data included
  std::uint64_t payloadSize = 0;  // the bytes after the length field
  std::uint64_t PayloadOffset() const { return offset + 4; }
};

class JpegSegmentWalker {
 public:
  // followScans: step over the entropy-coded data after each SOS to the segments behind it;
  // otherwise the walk ends with the first SOS.
  JpegSegmentWalker(const JpegBytes& bytes, bool followScans) : bytes_(bytes), followScans_(followScans) {}

  // The next segment after SOI; false at EOI, at the end of the data, at anything malformed
  // and after a bounded number of segments.
  bool Next(JpegSegment& segment);

 private:
  std::uint64_t EndOfScanData(std::uint64_t from) const;

  const JpegBytes& bytes_;
  bool followScans_;
  std::uint64_t offset_ = 2;  // past SOI
  int count_ = 0;
  bool done_ = false;
};

}  // namespace gp
