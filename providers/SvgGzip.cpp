/*
 * Inflates in-memory gzip data through GIO's zlib converter, growing the output in steps up to the
 * caller's limit, and tells a finished stream from a full, cut-off or corrupt one.
 */
#include "providers/SvgGzip.h"

#include <gio/gio.h>

#include <algorithm>

#include "providers/SvgOwners.h"

namespace gp {

Inflated Gunzip(std::span<const std::uint8_t> in, std::size_t maxBytes, std::vector<std::uint8_t>& out) {
  constexpr std::size_t kStep = 256 * 1024;
  const GObjectPtr<GZlibDecompressor> decompressor(g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP));
  out.clear();
  std::size_t consumed = 0;
  for (;;) {
    const std::size_t used = out.size();
    // Output that reaches maxBytes before the converter reports the end counts as full, even if no
    // more bytes would follow.
    if (used >= maxBytes) return Inflated::kFull;
    const std::size_t room = std::min(kStep, maxBytes - used);
    out.resize(used + room);
    gsize read = 0;
    gsize written = 0;
    GErrorSlot error;
    // No INPUT_AT_END flag: a prefix then reports PARTIAL_INPUT rather than corruption.
    const GConverterResult result =
        g_converter_convert(G_CONVERTER(decompressor.get()), in.data() + consumed, in.size() - consumed,
                            out.data() + used, room, G_CONVERTER_NO_FLAGS, &read, &written, error.Out());
    consumed += read;
    // Trimming to what was written makes out.size() the next write position; on an error written
    // stays 0, so the caller keeps the earlier output.
    out.resize(used + written);
    if (result == G_CONVERTER_FINISHED) return Inflated::kComplete;
    if (result == G_CONVERTER_ERROR) {
      return g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT) ? Inflated::kTruncated
                                                                                : Inflated::kCorrupt;
    }
    if (read == 0 && written == 0) return Inflated::kTruncated;  // no progress: never spin
  }
}

}  // namespace gp
