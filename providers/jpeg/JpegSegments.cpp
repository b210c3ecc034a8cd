#include "providers/jpeg/JpegSegments.h"

#include <array>
#include <cstring>
#include <vector>

namespace gp {
namespace {

constexpr std::uint8_t kEndOfImage = 0xD9;
// Real files have a few dozen segments, progressive ones a few more; a forged file must not
// keep us walking.
constexpr int kMaxSegments = 1024;
constexpr int kMaxFillBytes = 1024;
constexpr std::size_t kScanChunk = 64 * 1024;

bool Standalone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);  // TEM, RSTn: no length
}

// Inside entropy-coded data 0xFF is followed by 0x00 (a stuffed data byte) or a restart marker.
bool ContinuesScan(std::uint8_t next) { return next == 0x00 || (next >= 0xD0 && next <= 0xD7); }

}  // namespace

bool JpegSegmentWalker::Next(JpegSegment& segment) {
  if (done_ || ++count_ > kMaxSegments) return false;
  done_ = true;  // until the segment proves well formed
  std::array<std::uint8_t, 4> header{};
  std::size_t got = 0;
  for (int fill = 0;; ++fill) {
    got = bytes_.ReadAt(offset_, header);
    if (got < 2 || header[0] != 0xFF) return false;
    if (header[1] != 0xFF) break;
    if (fill == kMaxFillBytes) return false;
    ++offset_;  // fill byte in front of a marker
  }
  segment = {};
  segment.marker = header[1];
  segment.offset = offset_;
  if (segment.marker == kEndOfImage) return false;
  if (Standalone(segment.marker)) {
    segment.size = 2;
  } else {
    if (got < 4) return false;
    const unsigned length = static_cast<unsigned>(header[2] << 8 | header[3]);
    if (length < 2) return false;
    segment.size = 2 + length;
    segment.payloadSize = length - 2;
  }
  if (segment.marker == kJpegStartOfScan) {
    if (!followScans_) return true;  // done_ stays set: the walk ends here
    segment.size = EndOfScanData(segment.offset + segment.size) - segment.offset;
  }
  offset_ = segment.offset + segment.size;
  done_ = false;
  return true;
}

std::uint64_t JpegSegmentWalker::EndOfScanData(std::uint64_t from) const {
  std::vector<std::uint8_t> chunk(kScanChunk);
  std::uint64_t position = from;
  for (;;) {
    const std::size_t got = bytes_.ReadAt(position, chunk);
    if (got == 0) return position;
    std::size_t i = 0;
    while (i < got) {
      const void* found = std::memchr(chunk.data() + i, 0xFF, got - i);
      if (found == nullptr) {
        i = got;
        break;
      }
      i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - chunk.data());
      if (i + 1 == got) break;  // the byte after it is in the next chunk
      if (!ContinuesScan(chunk[i + 1])) return position + i;
      i += 2;
    }
    if (i + 1 == got && got < chunk.size()) return position + got;  // 0xFF as the last byte
    position += i;
  }
}

}  // namespace gp
