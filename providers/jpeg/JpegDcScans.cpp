#include "providers/jpeg/JpegDcScans.h"

#include <array>

#include "providers/jpeg/JpegSegments.h"

namespace gp {
namespace {

// Spectral selection start of a scan, from its SOS header: component count, two bytes for
// each component, then Ss. Unreadable headers count as DC so that libjpeg judges them.
int SpectralStart(const JpegBytes& bytes, const JpegSegment& scan) {
  std::array<std::uint8_t, 1 + 2 * 4 + 1> header{};
  const std::size_t got = bytes.ReadAt(scan.PayloadOffset(), header);
  if (got < 1) return 0;
  const std::size_t at = 1 + 2 * static_cast<std::size_t>(header[0]);
  return at < got ? header[at] : 0;
}

}  // namespace

std::vector<std::uint8_t> DcScansOnly(const JpegBytes& bytes, std::uint64_t maxSize) {
  std::vector<std::uint8_t> stream = {0xFF, 0xD8};
  JpegSegmentWalker walker(bytes, true);
  JpegSegment segment;
  while (walker.Next(segment)) {
    if (segment.marker == kJpegStartOfScan && SpectralStart(bytes, segment) != 0) continue;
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
