// The image is read in bands of one strip or one row of tiles (every plane of them), each
// chunk through TIFFReadEncodedStrip or TIFFReadEncodedTile, so nothing larger than a band is
// held. Samples are picked out of the decoded chunks by bit position, which serves every
// depth alike: libtiff has already undone fill order, predictors and, for 16- and 32-bit
// samples, byte order.
#include "providers/tiff/TiffSamples.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "providers/core/LcmsOwners.h"

namespace gp {
namespace {

// A band is at most this many bytes of decoded chunks (beyond libtiff's own allocation bound).
constexpr std::uint64_t kMaxBandBytes = 256ull * 1024 * 1024;

struct Layout {
  std::uint32_t width = 0, height = 0;
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = PLANARCONFIG_CONTIG, format = SAMPLEFORMAT_UINT;
  int colours = 0;  // colour samples a pixel: 1, 3 or 4
  int alpha = -1;   // index of the alpha sample, or -1
  bool premultiplied = false;
  bool tiled = false;
  std::uint32_t chunkWidth = 0, chunkHeight = 0;  // a tile, or a strip of the full width

  int SamplesPerChunkPixel() const { return planar == PLANARCONFIG_CONTIG ? samples : 1; }
  int Planes() const { return planar == PLANARCONFIG_CONTIG ? 1 : samples; }
  std::size_t ChunkRowBytes() const {
    return (static_cast<std::size_t>(chunkWidth) * SamplesPerChunkPixel() * bits + 7) / 8;
  }
};

bool ReadLayout(TIFF* tif, Layout& l) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &l.format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric)) return false;
  switch (l.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: l.colours = 1; break;
    case PHOTOMETRIC_RGB:
    case PHOTOMETRIC_CIELAB:
    case PHOTOMETRIC_ICCLAB: l.colours = 3; break;
    case PHOTOMETRIC_SEPARATED: {
      std::uint16_t inkset = INKSET_CMYK;
      TIFFGetFieldDefaulted(tif, TIFFTAG_INKSET, &inkset);
      if (inkset != INKSET_CMYK) return false;
      l.colours = 4;
      break;
    }
    default: return false;
  }
  const bool integer =
      (l.format == SAMPLEFORMAT_UINT || l.format == SAMPLEFORMAT_INT) && l.bits >= 1 && (l.bits <= 16 || l.bits == 32);
  // Float samples (32-bit, or 16-bit halves) are taken as 0..1 intensities; float Lab and
  // float palette indices are not.
  const bool real = l.format == SAMPLEFORMAT_IEEEFP && (l.bits == 32 || l.bits == 16) &&
                    (l.photometric == PHOTOMETRIC_MINISBLACK || l.photometric == PHOTOMETRIC_MINISWHITE ||
                     l.photometric == PHOTOMETRIC_RGB);
  if (!integer && !real) return false;
  if (l.samples < l.colours || l.samples > 16) return false;
  if (l.photometric == PHOTOMETRIC_PALETTE && l.bits > 16) return false;
  // The first extra sample that is alpha, associated or not; unspecified extras are not shown.
  std::uint16_t extras = 0;
  std::uint16_t* types = nullptr;
  if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extras, &types) && types != nullptr)
    for (std::uint16_t i = 0; i < extras && l.colours + i < l.samples; ++i)
      if (types[i] == EXTRASAMPLE_ASSOCALPHA || types[i] == EXTRASAMPLE_UNASSALPHA) {
        l.alpha = l.colours + i;
        l.premultiplied = types[i] == EXTRASAMPLE_ASSOCALPHA;
        break;
      }
  l.tiled = TIFFIsTiled(tif) != 0;
  if (l.tiled) {
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &l.chunkWidth);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &l.chunkHeight);
  } else {
    l.chunkWidth = l.width;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &l.chunkHeight);
    l.chunkHeight = std::min(l.chunkHeight, l.height);
  }
  if (l.width == 0 || l.height == 0 || l.chunkWidth == 0 || l.chunkHeight == 0) return false;
  const std::uint64_t chunksAcross = (l.width + std::uint64_t{l.chunkWidth} - 1) / l.chunkWidth;
  return chunksAcross * l.Planes() * l.chunkHeight * l.ChunkRowBytes() <= kMaxBandBytes;
}

// Converts the samples of one pixel (raw values as read) to straight RGBA 0..255.
class PixelConverter {
 public:
  PixelConverter(TIFF* tif, const Layout& l) : l_(l) {
    max_ = l.format == SAMPLEFORMAT_IEEEFP ? 1.0 : std::ldexp(1.0, l.bits) - 1;
    if (l.photometric == PHOTOMETRIC_PALETTE) ReadColourMap(tif);
    if (l.photometric == PHOTOMETRIC_CIELAB || l.photometric == PHOTOMETRIC_ICCLAB) {
      // Lab is relative to the file's white point, D50 unless it says otherwise; lcms2's
      // connection space is D50, so XYZ is adapted to it (Bradford, linear: a matrix) first.
      float* white = nullptr;
      if (TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white != nullptr && white[0] > 0 && white[1] > 0 &&
          white[0] + white[1] < 1) {
        const cmsCIExyY xyY{white[0], white[1], 1.0};
        cmsxyY2XYZ(&white_, &xyY);
        adapt_ = std::abs(white_.X - cmsD50_XYZ()->X) + std::abs(white_.Z - cmsD50_XYZ()->Z) > 1e-4;
      }
      for (int column = 0; column < 3; ++column) {
        const cmsCIEXYZ unit{column == 0 ? 1.0 : 0.0, column == 1 ? 1.0 : 0.0, column == 2 ? 1.0 : 0.0};
        cmsCIEXYZ adapted{};
        cmsAdaptToIlluminant(&adapted, &white_, cmsD50_XYZ(), &unit);
        toD50_[0][column] = adapted.X;
        toD50_[1][column] = adapted.Y;
        toD50_[2][column] = adapted.Z;
      }
      LcmsProfile xyz(cmsCreateXYZProfile()), srgb(cmsCreate_sRGBProfile());
      if (xyz && srgb)
        lab_.reset(
            cmsCreateTransform(xyz.get(), TYPE_XYZ_DBL, srgb.get(), TYPE_RGB_16, INTENT_RELATIVE_COLORIMETRIC, 0));
    }
  }
  bool Ready() const {
    const bool isLab = l_.photometric == PHOTOMETRIC_CIELAB || l_.photometric == PHOTOMETRIC_ICCLAB;
    return (!isLab || lab_) && (l_.photometric != PHOTOMETRIC_PALETTE || !map_.empty());
  }

  // Converts a row of width pixels, samples interleaved.
  void ConvertRow(const double* samples, std::size_t width, std::uint8_t* rgba) {
    const auto spp = static_cast<std::size_t>(l_.samples);
    if (l_.photometric != PHOTOMETRIC_CIELAB && l_.photometric != PHOTOMETRIC_ICCLAB) {
      for (std::size_t x = 0; x < width; ++x) Convert(samples + x * spp, rgba + x * 4);
      return;
    }
    // Lab goes to XYZ here and through lcms2 a row at a time, in floating point: its 16-bit
    // tables would be faster but lose several levels on saturated colours.
    xyzRow_.resize(width);
    rgb_.resize(width * 3);
    for (std::size_t x = 0; x < width; ++x) xyzRow_[x] = XyzD50(samples + x * spp);
    cmsDoTransform(lab_.get(), xyzRow_.data(), rgb_.data(), static_cast<cmsUInt32Number>(width));
    for (std::size_t x = 0; x < width; ++x) {
      double colour[3];
      for (int c = 0; c < 3; ++c) colour[c] = rgb_[x * 3 + static_cast<std::size_t>(c)] / 65535.0;
      Finish(colour, samples + x * spp, rgba + x * 4);
    }
  }

 private:
  void Convert(const double* s, std::uint8_t* rgba) const {
    double colour[3] = {};
    switch (l_.photometric) {
      case PHOTOMETRIC_MINISWHITE: colour[0] = colour[1] = colour[2] = 1 - Unit(s[0]); break;
      case PHOTOMETRIC_MINISBLACK: colour[0] = colour[1] = colour[2] = Unit(s[0]); break;
      case PHOTOMETRIC_RGB:
        for (int c = 0; c < 3; ++c) colour[c] = Unit(s[c]);
        break;
      case PHOTOMETRIC_PALETTE: {
        const auto index = std::min(static_cast<std::size_t>(s[0]), map_.size() - 1);
        for (int c = 0; c < 3; ++c) colour[c] = map_[index][static_cast<std::size_t>(c)];
        break;
      }
      case PHOTOMETRIC_SEPARATED: {
        // The uncalibrated formula other readers use when the file carries no profile.
        const double k = 1 - Unit(s[3]);
        for (int c = 0; c < 3; ++c) colour[c] = (1 - Unit(s[c])) * k;
        break;
      }
      default: break;
    }
    Finish(colour, s, rgba);
  }

  // Alpha, and colour made straight where the file stores it premultiplied.
  void Finish(const double* colour, const double* s, std::uint8_t* rgba) const {
    const double a = l_.alpha >= 0 ? Unit(s[l_.alpha]) : 1.0;
    const bool unpremultiply = l_.premultiplied && a > 0;
    for (int c = 0; c < 3; ++c) rgba[c] = Byte(unpremultiply ? colour[c] / a : colour[c]);
    rgba[3] = Byte(a);
  }

  double Unit(double v) const { return std::clamp(v / max_, 0.0, 1.0); }
  static std::uint8_t Byte(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); }

  // CIELab stores a and b as signed integers; ICC Lab as unsigned ones offset by half.
  cmsCIEXYZ XyzD50(const double* s) const {
    cmsCIELab lab{};
    const double unit = l_.bits == 8 ? 1.0 : 1.0 / 256;  // a 16-bit a or b step is 1/256
    lab.L = Unit(s[0]) * 100;
    for (int c = 1; c < 3; ++c) {
      double v = s[c];
      if (l_.photometric == PHOTOMETRIC_CIELAB) {
        if (l_.format != SAMPLEFORMAT_INT && v > max_ / 2) v -= max_ + 1;
        v *= unit;
      } else {
        v = v * 255 / max_ - 128;
      }
      (c == 1 ? lab.a : lab.b) = v;
    }
    cmsCIEXYZ xyz{};
    cmsLab2XYZ(&white_, &xyz, &lab);
    if (!adapt_) return xyz;
    const double in[3] = {xyz.X, xyz.Y, xyz.Z};
    double out[3];
    for (int r = 0; r < 3; ++r) out[r] = toD50_[r][0] * in[0] + toD50_[r][1] * in[1] + toD50_[r][2] * in[2];
    return {out[0], out[1], out[2]};
  }

  void ReadColourMap(TIFF* tif) {
    std::uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || r == nullptr || g == nullptr || b == nullptr) return;
    const std::size_t count = std::size_t{1} << l_.bits;
    // Some writers store 8-bit entries in the 16-bit table; libtiff's own reader allows it too.
    bool eightBit = true;
    for (std::size_t i = 0; i < count; ++i) eightBit = eightBit && r[i] < 256 && g[i] < 256 && b[i] < 256;
    const double scale = eightBit ? 255.0 : 65535.0;
    map_.resize(count);
    for (std::size_t i = 0; i < count; ++i) map_[i] = {r[i] / scale, g[i] / scale, b[i] / scale};
  }

  const Layout& l_;
  double max_ = 1;
  std::vector<std::array<double, 3>> map_;
  LcmsTransform lab_;
  cmsCIEXYZ white_ = *cmsD50_XYZ();
  double toD50_[3][3] = {};
  bool adapt_ = false;  // the white point is not D50
  std::vector<cmsCIEXYZ> xyzRow_;
  std::vector<std::uint16_t> rgb_;
};

// An IEEE half: sign, 5 exponent bits, 10 mantissa bits. Infinities and NaNs read as 0.
double HalfToDouble(std::uint16_t h) {
  const int exponent = (h >> 10) & 31;
  const double mantissa = h & 1023;
  const double magnitude = exponent == 0    ? std::ldexp(mantissa, -24)
                           : exponent == 31 ? 0.0
                                            : std::ldexp(1024 + mantissa, exponent - 25);
  return h & 0x8000 ? -magnitude : magnitude;
}

// Sample s of pixel x in row r of a chunk's decoded bytes.
double SampleAt(const Layout& l, const std::uint8_t* row, std::uint32_t x, int s) {
  const std::size_t index = static_cast<std::size_t>(x) * l.SamplesPerChunkPixel() + static_cast<std::size_t>(s);
  switch (l.bits) {
    case 8: return l.format == SAMPLEFORMAT_INT ? static_cast<std::int8_t>(row[index]) : row[index];
    case 16: {
      std::uint16_t v;
      std::memcpy(&v, row + 2 * index, 2);
      if (l.format == SAMPLEFORMAT_IEEEFP) return HalfToDouble(v);
      return l.format == SAMPLEFORMAT_INT ? static_cast<std::int16_t>(v) : v;
    }
    case 32: {
      if (l.format == SAMPLEFORMAT_IEEEFP) {
        float f;
        std::memcpy(&f, row + 4 * index, 4);
        return std::isfinite(f) ? f : 0.0;
      }
      std::uint32_t v;
      std::memcpy(&v, row + 4 * index, 4);
      return l.format == SAMPLEFORMAT_INT ? static_cast<std::int32_t>(v) : v;
    }
    default: {
      // Packed most significant bit first, each row starting on a byte.
      const std::size_t bit = index * l.bits;
      std::uint32_t v = 0;
      for (std::size_t b = bit; b < bit + l.bits; ++b) v = v << 1 | ((row[b / 8] >> (7 - b % 8)) & 1u);
      return v;
    }
  }
}

}  // namespace

bool TiffSamplesDecodable(TIFF* tif) {
  Layout l;
  return ReadLayout(tif, l) && PixelConverter(tif, l).Ready();
}

bool TiffSamplesPreferred(TIFF* tif) {
  std::uint16_t photometric = 0, compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  const bool lab = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
                   (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB);
  // libtiff 4.5's RGBA interface reads the first tile of an uncompressed tiled page into a buffer
  // it rounds up to 1 KiB, then refuses the tile because that buffer is not the tile's size (16 x
  // 16 RGB tiles, as ImageMagick writes them); our reader gives libtiff buffers of its own.
  const bool uncompressedTiles = TIFFIsTiled(tif) != 0 && compression == COMPRESSION_NONE;
  return (lab || uncompressedTiles) && TiffSamplesDecodable(tif);
}

bool ReadTiffSamples(TIFF* tif, Downscaler& scaler) {
  Layout l;
  if (!ReadLayout(tif, l)) return false;
  PixelConverter converter(tif, l);
  if (!converter.Ready()) return false;
  const std::uint32_t across = (l.width + l.chunkWidth - 1) / l.chunkWidth;
  const std::size_t rowBytes = l.ChunkRowBytes();
  const std::size_t chunkBytes = rowBytes * l.chunkHeight;
  // chunks[plane * across + column]: every chunk of one band.
  std::vector<std::vector<std::uint8_t>> chunks(static_cast<std::size_t>(l.Planes()) * across,
                                                std::vector<std::uint8_t>(chunkBytes));
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(l.width) * 4);
  std::vector<double> samples(static_cast<std::size_t>(l.width) * l.samples);
  for (std::uint32_t top = 0; top < l.height; top += l.chunkHeight) {
    for (int plane = 0; plane < l.Planes(); ++plane)
      for (std::uint32_t column = 0; column < across; ++column) {
        auto& chunk = chunks[static_cast<std::size_t>(plane) * across + column];
        const auto p = static_cast<std::uint16_t>(plane);
        const tmsize_t got = l.tiled ? TIFFReadEncodedTile(tif, TIFFComputeTile(tif, column * l.chunkWidth, top, 0, p),
                                                           chunk.data(), static_cast<tmsize_t>(chunk.size()))
                                     : TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, top, p), chunk.data(),
                                                            static_cast<tmsize_t>(chunk.size()));
        // A chunk that cannot be read, or yields nothing (its offsets were dropped as damaged), ends
        // the picture there; a file that ends before its first band has none.
        if (got <= 0) return scaler.RowsPushed() > 0;
        // A short chunk (the last strip, or a damaged one) leaves zeros behind it.
        std::fill(chunk.begin() + std::min<tmsize_t>(got, static_cast<tmsize_t>(chunk.size())), chunk.end(), 0);
      }
    const std::uint32_t rows = std::min(l.chunkHeight, l.height - top);
    for (std::uint32_t r = 0; r < rows; ++r) {
      for (std::uint32_t x = 0; x < l.width; ++x) {
        const std::uint32_t column = x / l.chunkWidth, cx = x % l.chunkWidth;
        for (int s = 0; s < l.samples; ++s) {
          const int plane = l.planar == PLANARCONFIG_CONTIG ? 0 : s;
          const auto& chunk = chunks[static_cast<std::size_t>(plane) * across + column];
          samples[static_cast<std::size_t>(x) * l.samples + static_cast<std::size_t>(s)] =
              SampleAt(l, chunk.data() + r * rowBytes, cx, l.planar == PLANARCONFIG_CONTIG ? s : 0);
        }
      }
      converter.ConvertRow(samples.data(), l.width, rgba.data());
      scaler.PushRows(rgba.data(), rgba.size(), 1);
    }
  }
  return scaler.RowsPushed() > 0;
}

}  // namespace gp
