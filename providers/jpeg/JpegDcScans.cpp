#include "providers/jpeg/JpegDcScans.h"

#include <algorithm>
#include <array>

#include "providers/jpeg/JpegSegments.h"

namespace gp {
namespace {

// Components (by id) sampled below the largest factors, from the frame header: component
// count, then id, sampling factors and table for each.
using Subsampled = std::array<bool, 256>;
void ReadSampling(const JpegBytes& bytes, const JpegSegment& frame, Subsampled& subsampled) {
  std::array<std::uint8_t, 6 + 3 * 4> header{};
  const std::size_t got = bytes.ReadAt(frame.PayloadOffset(), header);
  if (got < 6) return;
  const std::size_t count = std::min<std::size_t>(header[5], (got - 6) / 3);
  int maxH = 1, maxV = 1;
  for (std::size_t i = 0; i < count; ++i) {
    maxH = std::max(maxH, header[6 + 3 * i + 1] >> 4);
    maxV = std::max(maxV, header[6 + 3 * i + 1] & 15);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const int h = header[6 + 3 * i + 1] >> 4, v = header[6 + 3 * i + 1] & 15;
    subsampled[header[6 + 3 * i]] = h < maxH || v < maxV;
  }
}

// Whether a scan is needed at one eighth, from its SOS header: component count, two bytes for
// each component, then Ss. DC scans are; so are the first AC scans of subsampled components,
// which libjpeg still draws with a 2x2 inverse DCT from their lowest coefficients (without
// them colour would smear over 16-pixel blocks). Unreadable headers are kept for libjpeg
// to judge.
bool NeededAtOneEighth(const JpegBytes& bytes, const JpegSegment& scan, const Subsampled& subsampled) {
  std::array<std::uint8_t, 1 + 2 * 4 + 1> header{};
  const std::size_t got = bytes.ReadAt(scan.PayloadOffset(), header);
  if (got < 1) return true;
  const std::size_t at = 1 + 2 * static_cast<std::size_t>(header[0]);
  if (at >= got || header[at] == 0) return true;
  if (header[at] > 4) return false;
  for (std::size_t i = 0; i < header[0]; ++i)
    if (!subsampled[header[1 + 2 * i]]) return false;
  return true;
}

bool IsFrameHeader(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

std::vector<std::uint8_t> DcScansOnly(const JpegBytes& bytes, std::uint64_t maxSize) {
  std::vector<std::uint8_t> stream = {0xFF, 0xD8};
  JpegSegmentWalker walker(bytes, true);
  JpegSegment segment;
  Subsampled subsampled{};
  while (walker.Next(segment)) {
    if (IsFrameHeader(segment.marker)) ReadSampling(bytes, segment, subsampled);
    if (segment.marker == kJpegStartOfScan && !NeededAtOneEighth(bytes, segment, subsampled)) continue;
    if (stream.size() + segment.size + 2 > maxSize) return {};  // 2: the EOI to come
    const std::size_t at = stream.size();
    stream.resize(at + segment.size);
    const std::size_t got = bytes.ReadAt(segment.offset, {stream.data() + at, segment.size});
    stream.resize(at + got);
    if (got < segment.size) return stream;
  }
  stream.insert(stream.end(), {0xFF, 0xD9});
  return stream;
}

}  // namespace gp
