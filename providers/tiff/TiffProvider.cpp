// TIFF thumbnails through libtiff's RGBA interface, read in bands of strip or tile height so
// a large first page streams into the Downscaler. Layouts the RGBA interface refuses or
// colours wrongly go through our own sample reader (TiffSamples.h) instead. The raster is
// taken in stored order and the Orientation tag is applied to the small result.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "providers/core/Downscaler.h"
#include "providers/core/FileInput.h"
#include "providers/core/IccToSrgb.h"
#include "providers/core/Limits.h"
#include "providers/core/Orientation.h"
#include "providers/core/Premultiply.h"
#include "providers/tiff/TiffFamily.h"
#include "providers/tiff/TiffSamples.h"

namespace gp {
namespace {

// Largest single allocation libtiff may make for one strip or tile, and the most bytes of
// RGBA we hold per band.
constexpr tmsize_t kMaxTiffAlloc = 256 * 1024 * 1024;
constexpr std::uint64_t kMaxBandBytes = 256ull * 1024 * 1024;
// Each strip or tile costs a decoder set-up (a JPEG tile's tables, a Deflate stream): a page
// of 256 x 256 tiles at the largest size we accept has 65536 of them; a million tiny ones
// take seconds to set up and are no picture.
constexpr std::uint64_t kMaxChunks = 4 * 65536;

// libtiff reads through these, at an offset of our own on the caller's descriptor.
struct Source {
  int fd;
  std::uint64_t size;
  std::uint64_t position = 0;
};

tmsize_t ReadProc(thandle_t handle, void* dest, tmsize_t length) {
  auto* s = static_cast<Source*>(handle);
  if (length <= 0) return 0;
  const std::size_t got = ReadAt(s->fd, s->position, dest, static_cast<std::size_t>(length));
  s->position += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Source*>(handle);
  const std::uint64_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->size : 0;
  s->position = base + offset;
  return s->position;
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<Source*>(handle)->size; }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }
// Keeps libtiff's first error (the one that explains the rest) for the verdict.
int KeepFirstError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
  auto& kept = *static_cast<std::string*>(userData);
  if (!kept.empty()) return 1;
  char text[512] = {};
  std::vsnprintf(text, sizeof text, format, args);
  kept = std::string("libtiff: ") + (module != nullptr ? std::string(module) + ": " : std::string()) + text;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsDeleter {
  void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* image) const { TIFFRGBAImageEnd(image); }
};

// An embedded RGB or grey profile, applied to the shrunk picture.
void ApplyEmbeddedProfile(TIFF* tif, Picture& out) {
  std::uint32_t profileSize = 0;
  const void* profile = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &profileSize, &profile) == 0 || profile == nullptr) return;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
  ConvertToSrgb({static_cast<const std::uint8_t*>(profile), profileSize}, grey, out);
}

// An uncompressed page stores every sample: a file holding less than an eighth of them is
// damaged rather than a picture, and a forged size must not cost a full-size pass of zeros.
bool HoldsTooLittle(TIFF* tif, std::uint32_t width, std::uint32_t height, std::uint64_t fileSize) {
  std::uint16_t compression = COMPRESSION_NONE, samples = 1, bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  if (compression != COMPRESSION_NONE) return false;
  const std::uint64_t stored = std::uint64_t{width} * height * samples * bits / 8;
  return fileSize * 8 < stored;
}

// Our own sample reader hands over rows in stored order; the tag says how they display.
Verdict DecodeSamples(TIFF* tif, Box box, Picture& out) {
  std::uint32_t width = 0, height = 0;
  std::uint16_t tag = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &tag);
  const Orientation orientation = OrientationFromExif(tag);
  const bool swap = SwapsSides(orientation);
  const FittedSize shown = FitInBox(swap ? height : width, swap ? width : height, box, false);
  Downscaler scaler(static_cast<int>(width), static_cast<int>(height), swap ? shown.height : shown.width,
                    swap ? shown.width : shown.height, RowFormat::kRgba8);
  if (!ReadTiffSamples(tif, scaler)) return Verdict::kBroken;
  out = ApplyOrientation(scaler.Finish(), orientation);
  out.SetSource(swap ? height : width, swap ? width : height);
  ApplyEmbeddedProfile(tif, out);
  return Verdict::kOk;
}

// The rows read at a time: one row of strips or tiles exactly. libtiff decodes a whole strip
// or tile for every read that touches it, so a band shorter than a strip would decode that
// strip once a band. Pages whose strips or tiles are too many, or a row of them too large to
// hold as RGBA, are refused.
std::optional<std::uint32_t> BandRows(TIFF* tif, std::uint32_t width, std::uint32_t height) {
  const bool tiled = TIFFIsTiled(tif) != 0;
  if ((tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif)) > kMaxChunks) return std::nullopt;
  std::uint32_t rows = 0;
  if (tiled)
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
  else
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  rows = std::clamp<std::uint32_t>(rows, 1, height);
  if (std::uint64_t{width} * rows * 4 > kMaxBandBytes) return std::nullopt;
  return rows;
}

Verdict Decode(const SourceFile& file, Box box, Picture& out) {
  std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
  if (!options) return Verdict::kBroken;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kMaxTiffAlloc);
  std::string failure;
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), KeepFirstError, &failure);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Quiet, nullptr);
  Source source{file.Fd(), file.Size()};
  // "m": libtiff must not try to map the file; it reads through our callbacks.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFClientOpenExt(file.Path().c_str(), "rm", &source, ReadProc, WriteProc,
                                                          SeekProc, CloseProc, SizeProc, MapProc, UnmapProc,
                                                          options.get()));
  if (!tif) return Verdict::Broken(failure);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height);
  if (!WithinRasterLimits(width, height)) return Verdict::kBroken;
  if (HoldsTooLittle(tif.get(), width, height, file.Size())) {
    return Verdict::Broken("holds less than an eighth of its uncompressed pixels");
  }

  char message[1024] = {};
  TIFFRGBAImage image{};
  if (TiffSamplesPreferred(tif.get()) || !TIFFRGBAImageOK(tif.get(), message) ||
      !TIFFRGBAImageBegin(&image, tif.get(), 0, message)) {
    if (TiffSamplesDecodable(tif.get())) return DecodeSamples(tif.get(), box, out);
    return Verdict::Broken(std::string("libtiff: ") + message);
  }
  const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> imageOwner(&image);
  // Asking for the orientation the file has makes libtiff hand over rows as stored.
  const Orientation orientation = OrientationFromExif(image.orientation);
  image.req_orientation = image.orientation;

  const bool swap = SwapsSides(orientation);
  const FittedSize shown = FitInBox(swap ? height : width, swap ? width : height, box, false);
  const int targetWidth = swap ? shown.height : shown.width, targetHeight = swap ? shown.width : shown.height;
  const int w = static_cast<int>(width), h = static_cast<int>(height);

  const std::optional<std::uint32_t> band = BandRows(tif.get(), width, height);
  if (!band) return Verdict::kBroken;
  const std::uint32_t bandRows = *band;

  Downscaler scaler(w, h, targetWidth, targetHeight, RowFormat::kRgba8);
  std::vector<std::uint32_t> rgba(static_cast<std::size_t>(width) * bandRows);
  for (std::uint32_t y = 0; y < height; y += bandRows) {
    const std::uint32_t rows = std::min(bandRows, height - y);
    image.row_offset = static_cast<int>(y);
    image.col_offset = 0;
    // A damaged strip or tile ends the picture there; the rows before it are kept.
    if (!TIFFRGBAImageGet(&image, rgba.data(), width, rows)) break;
    // Each raster word is R | G << 8 | B << 16 | A << 24: bytes R, G, B, A in memory here.
    auto* bytes = reinterpret_cast<std::uint8_t*>(rgba.data());
    // libtiff's RGBA raster carries premultiplied alpha; the Downscaler takes straight alpha.
    UnpremultiplyPixels(bytes, static_cast<std::size_t>(width) * rows);
    scaler.PushRows(bytes, static_cast<std::size_t>(width) * 4, static_cast<int>(rows));
  }
  if (scaler.RowsPushed() == 0) return Verdict::Broken(failure);
  out = ApplyOrientation(scaler.Finish(), orientation);
  out.SetSource(swap ? height : width, swap ? width : height);
  ApplyEmbeddedProfile(tif.get(), out);
  return Verdict::kOk;
}

class TiffProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "TIFF"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasTiffHeader(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override { return Decode(file, box, out); }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeTiffProvider() { return std::make_unique<TiffProvider>(); }

}  // namespace gp
