#include "providers/video/VideoElementary.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "providers/core/FileInput.h"

namespace gp {
namespace {

// FFmpeg's own probing reads up to 1 MiB for a stream it cannot tell; a quarter of that holds
// the parameter sets and several pictures of any real stream.
constexpr std::uint64_t kProbeBytes = 256 * 1024;

// The raw stream demuxers, and no others: the probe may name any format FFmpeg has (playlists,
// image sequences), which the other recognisers have already declined.
constexpr std::array<std::string_view, 5> kStreamDemuxers = {"h264", "hevc", "m4v", "vc1", "mpegvideo"};

}  // namespace

const AVInputFormat* ProbeElementaryStream(const SourceFile& file) {
  const std::size_t wanted = static_cast<std::size_t>(std::min(file.Size(), kProbeBytes));
  // The probe reads up to AVPROBE_PADDING_SIZE bytes past the data, which must be zero.
  std::vector<std::uint8_t> bytes(wanted + AVPROBE_PADDING_SIZE, 0);
  const std::size_t got = ReadAt(file.Fd(), 0, bytes.data(), wanted);
  if (got == 0) return nullptr;
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = bytes.data();
  probe.buf_size = static_cast<int>(got);
  int score = 0;
  const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
  if (format == nullptr || score <= AVPROBE_SCORE_RETRY) return nullptr;
  const std::string_view name = format->name;
  return std::find(kStreamDemuxers.begin(), kStreamDemuxers.end(), name) != kStreamDemuxers.end() ? format : nullptr;
}

}  // namespace gp
