/*
 * Inflates in rounds of at most 256 KiB, growing the output as data arrives, until the stream
 * ends, the input runs out or the cap is reached.
 */
#include "providers/svg/SvgGzip.h"

#include <zlib.h>

#include <algorithm>
#include <memory>

namespace gp {
namespace {

struct InflateEnd {
  void operator()(z_stream* stream) const { ::inflateEnd(stream); }
};

}  // namespace

Inflated Gunzip(std::span<const std::uint8_t> in, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kStep = 256 * 1024;
  out.clear();
  z_stream stream{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate stream, nothing else.
  if (::inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return Inflated::kCorrupt;
  // Frees zlib's internal state on every return below; the z_stream itself stays a local.
  const std::unique_ptr<z_stream, InflateEnd> owner(&stream);
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t used = out.size();
    // With maxBytes 0 this returns kFull before any input is read.
    if (used >= maxBytes) return Inflated::kFull;
    const std::size_t room = std::min(kStep, maxBytes - used);
    out.resize(used + room);
    // avail_in is narrower than size_t, so input is offered at most 1 GiB at a time.
    const std::size_t offered = std::min<std::size_t>(in.size() - consumed, 1u << 30);
    stream.next_in = const_cast<Bytef*>(in.data() + consumed);
    stream.avail_in = static_cast<uInt>(offered);
    stream.next_out = out.data() + used;
    stream.avail_out = static_cast<uInt>(room);
    const int result = ::inflate(&stream, Z_NO_FLUSH);
    const std::size_t read = offered - stream.avail_in;
    const std::size_t written = room - stream.avail_out;
    consumed += read;
    // Drops the unwritten tail, so out keeps the decoded prefix on failure too.
    out.resize(used + written);
    if (result == Z_STREAM_END) return Inflated::kComplete;
    if (result == Z_BUF_ERROR || (read == 0 && written == 0)) return Inflated::kTruncated;  // never spin
    if (result != Z_OK) return Inflated::kCorrupt;
  }
}

}  // namespace gp
