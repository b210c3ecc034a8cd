// JPEG 2000 thumbnails through openjpeg. The codestream keeps its picture at several
// resolutions (each level halves it): the decoder discards as many levels as still leave the box
// covered, so a 24 MP file meant for a 256 box decodes about 1/16 of its pixels. openjpeg reads
// the shell's descriptor through our own stream functions (pread, bounded by the file's size);
// the header's sizes are checked before anything is decoded. The colour space comes from the
// file (JP2's colr box, or the codestream's transform), an embedded ICC profile goes through the
// one colour path.
#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/jp2/Jp2Family.h"
#include "providers/jp2/Jp2Samples.h"

namespace gp {
namespace {

constexpr unsigned kMaxThreads = 4;
// openjpeg holds 32 bits a sample of every component at the decoded resolution, and more while
// it decodes: samples beyond this are refused.
constexpr std::uint64_t kMaxDecodedSamples = 96ull * 1000 * 1000;

struct CodecDeleter {
  void operator()(opj_codec_t* codec) const { opj_destroy_codec(codec); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* stream) const { opj_stream_destroy(stream); }
};
struct ImageDeleter {
  void operator()(opj_image_t* image) const { opj_image_destroy(image); }
};
struct InfoDeleter {
  void operator()(opj_codestream_info_v2_t* info) const { opj_destroy_cstr_info(&info); }
};

// The file as openjpeg's stream reads it: our descriptor at our own offset.
struct Source {
  int fd;
  std::uint64_t size;
  std::uint64_t offset = 0;
};

OPJ_SIZE_T ReadSource(void* buffer, OPJ_SIZE_T length, void* user) {
  auto& source = *static_cast<Source*>(user);
  if (source.offset >= source.size) return static_cast<OPJ_SIZE_T>(-1);
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, source.size - source.offset));
  const std::size_t got = ReadAt(source.fd, source.offset, buffer, wanted);
  if (got == 0) return static_cast<OPJ_SIZE_T>(-1);
  source.offset += got;
  return got;
}

OPJ_OFF_T SkipSource(OPJ_OFF_T length, void* user) {
  auto& source = *static_cast<Source*>(user);
  if (length < 0 || static_cast<std::uint64_t>(length) > source.size - source.offset) return -1;
  source.offset += static_cast<std::uint64_t>(length);
  return length;
}

OPJ_BOOL SeekSource(OPJ_OFF_T position, void* user) {
  auto& source = *static_cast<Source*>(user);
  if (position < 0 || static_cast<std::uint64_t>(position) > source.size) return OPJ_FALSE;
  source.offset = static_cast<std::uint64_t>(position);
  return OPJ_TRUE;
}

// openjpeg's first error message, kept in a fixed buffer: the handler runs inside C frames,
// where nothing may throw.
struct Messages {
  char error[160] = {};
};

void OnError(const char* message, void* user) {
  auto& messages = *static_cast<Messages*>(user);
  if (messages.error[0] == '\0') std::snprintf(messages.error, sizeof messages.error, "openjpeg: %s", message);
}
void Ignore(const char*, void*) {}

Verdict Broken(const Messages& messages, const char* otherwise) {
  return Verdict::Broken(messages.error[0] != '\0' ? messages.error : otherwise);
}

// The number of levels to discard: the most that still leave the box covered, and fewer than
// the codestream has.
OPJ_UINT32 LevelsToDiscard(std::uint64_t width, std::uint64_t height, OPJ_UINT32 resolutions, Box box) {
  const FittedSize fit = FitInBox(static_cast<double>(width), static_cast<double>(height), box, false);
  OPJ_UINT32 discard = 0;
  while (discard + 1 < resolutions && discard < 30) {
    const std::uint64_t w = (width + (1ull << (discard + 1)) - 1) >> (discard + 1);
    const std::uint64_t h = (height + (1ull << (discard + 1)) - 1) >> (discard + 1);
    if (w < static_cast<std::uint64_t>(fit.width) || h < static_cast<std::uint64_t>(fit.height)) break;
    ++discard;
  }
  return discard;
}

// One reading of the file: its stream, decoder and header.
struct Reading {
  Source source;
  std::unique_ptr<opj_stream_t, StreamDeleter> stream;
  std::unique_ptr<opj_codec_t, CodecDeleter> codec;
  std::unique_ptr<opj_image_t, ImageDeleter> image;
  Messages messages;  // the handlers hold its address: a Reading is never moved
  OPJ_UINT32 resolutions = 1;

  Reading(int fd, std::uint64_t size) : source{fd, size} {}
};

Verdict ReadHeader(Jp2Kind kind, Reading& r) {
  r.stream.reset(opj_stream_create(64 * 1024, OPJ_TRUE));
  if (!r.stream) return Verdict::Broken("openjpeg: no stream");
  opj_stream_set_user_data(r.stream.get(), &r.source, nullptr);
  opj_stream_set_user_data_length(r.stream.get(), r.source.size);
  opj_stream_set_read_function(r.stream.get(), ReadSource);
  opj_stream_set_skip_function(r.stream.get(), SkipSource);
  opj_stream_set_seek_function(r.stream.get(), SeekSource);
  r.codec.reset(opj_create_decompress(kind == Jp2Kind::kContainer ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!r.codec) return Verdict::Broken("openjpeg: no decoder");
  opj_set_error_handler(r.codec.get(), OnError, &r.messages);
  opj_set_warning_handler(r.codec.get(), Ignore, nullptr);
  opj_set_info_handler(r.codec.get(), Ignore, nullptr);
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(r.codec.get(), &parameters)) return Broken(r.messages, "openjpeg: cannot be set up");
  // Strict: a tile part longer than the file is refused. Lenient decoding would show a truncated
  // file's first tiles, but then sizes buffers by the lengths the damaged file declares (4 GiB
  // asked for a 768-byte file; fuzz/regressions/jp2/).
  opj_decoder_set_strict_mode(r.codec.get(), OPJ_TRUE);
  if (opj_has_thread_support()) {
    opj_codec_set_threads(r.codec.get(),
                          static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads)));
  }
  opj_image_t* rawImage = nullptr;
  if (!opj_read_header(r.stream.get(), r.codec.get(), &rawImage)) {
    opj_image_destroy(rawImage);
    return Broken(r.messages, "openjpeg: no header");
  }
  r.image.reset(rawImage);
  if (r.image->x1 <= r.image->x0 || r.image->y1 <= r.image->y0 || r.image->numcomps == 0)
    return Verdict::Broken("an empty picture");
  if (!WithinRasterLimits(r.image->x1 - r.image->x0, r.image->y1 - r.image->y0))
    return Verdict::Broken("larger than the raster limits");
  // The main header's resolution count of every component; the fewest decide.
  if (const std::unique_ptr<opj_codestream_info_v2_t, InfoDeleter> info(opj_get_cstr_info(r.codec.get()));
      info && info->m_default_tile_info.tccp_info != nullptr) {
    r.resolutions = info->m_default_tile_info.tccp_info[0].numresolutions;
    for (OPJ_UINT32 c = 1; c < info->nbcomps; ++c)
      r.resolutions = std::min(r.resolutions, info->m_default_tile_info.tccp_info[c].numresolutions);
  }
  return Verdict::kOk;
}

// Decodes the picture with `discard` levels left out, within the sample bound.
Verdict DecodeAt(Reading& r, OPJ_UINT32 discard) {
  const std::uint64_t width = r.image->x1 - r.image->x0, height = r.image->y1 - r.image->y0;
  const std::uint64_t decodedPixels =
      ((width + (1ull << discard) - 1) >> discard) * ((height + (1ull << discard) - 1) >> discard);
  if (decodedPixels * r.image->numcomps > kMaxDecodedSamples)
    return Verdict::Broken("larger than a thumbnail may decode at its coarsest level");
  if (discard > 0 && !opj_set_decoded_resolution_factor(r.codec.get(), discard))
    return Broken(r.messages, "openjpeg: the resolution cannot be reduced");
  if (!opj_decode(r.codec.get(), r.stream.get(), r.image.get()))
    return Broken(r.messages, "openjpeg: cannot decode it");
  opj_end_decompress(r.codec.get(), r.stream.get());
  return Verdict::kOk;
}

Verdict Shrink(const opj_image_t& image, Box box, Picture& out) {
  Jp2Layout layout;
  std::string why;
  if (!LayoutOf(image, layout, why)) return Verdict::Broken(why);
  const std::uint64_t width = image.x1 - image.x0, height = image.y1 - image.y0;
  // The level decoded keeps the aspect of the whole, so it is fitted as the whole is.
  const FittedSize fit = FitInBox(static_cast<double>(width), static_cast<double>(height), box, false);
  const int fitWidth = std::min(fit.width, layout.width), fitHeight = std::min(fit.height, layout.height);
  Downscaler scaler(layout.width, layout.height, fitWidth, fitHeight, RowFormat::kRgba8);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.width) * 4);
  for (int y = 0; y < layout.height; ++y) {
    FillRgbaRow(image, layout, y, row.data());
    scaler.PushRows(row.data(), row.size(), 1);
  }
  out = scaler.Finish();
  out.SetSource(static_cast<double>(width), static_cast<double>(height));
  if (image.icc_profile_buf != nullptr && image.icc_profile_len > 0 && layout.colourCount != 4)
    ConvertToSrgb({image.icc_profile_buf, image.icc_profile_len}, layout.colourCount == 1, out);
  return Verdict::kOk;
}

class Jp2Provider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "JPEG 2000"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasJp2Signature(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    const Jp2Kind kind = Jp2KindOf(file.Head());
    if (kind == Jp2Kind::kNone) return Verdict::Broken("not a JPEG 2000 file");
    Reading reading(file.Fd(), file.Size());
    if (Verdict header = ReadHeader(kind, reading); header != Verdict::kOk) return header;
    const OPJ_UINT32 discard = LevelsToDiscard(reading.image->x1 - reading.image->x0,
                                               reading.image->y1 - reading.image->y0, reading.resolutions, box);
    Verdict decoded = DecodeAt(reading, discard);
    if (decoded != Verdict::kOk && discard > 0) {
      // A tile may keep fewer levels than the main header says: then the whole, read afresh.
      Reading whole(file.Fd(), file.Size());
      if (ReadHeader(kind, whole) == Verdict::kOk && DecodeAt(whole, 0) == Verdict::kOk)
        return Shrink(*whole.image, box, out);
    }
    if (decoded != Verdict::kOk) return decoded;
    return Shrink(*reading.image, box, out);
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeJp2Provider() { return std::make_unique<Jp2Provider>(); }

}  // namespace gp
