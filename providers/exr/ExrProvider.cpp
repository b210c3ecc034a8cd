// OpenEXR thumbnails through libopenexr's RGBA interface (which turns luminance and
// luminance-chroma files into RGB and gives absent alpha as opaque). A tiled file with mip or rip
// levels is read at the smallest level that still covers the box; others are read whole, a band
// of rows at a time. The light is averaged down in float and tone-mapped to the display by the
// curve HDR video uses (providers/core/LinearShrinker.h), after primaries other than BT.709's are
// turned into those. The library reads the shell's descriptor through our stream, never a path.
#include <ImathBox.h>
#include <ImathMatrix.h>
#include <ImfChromaticities.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <ImfThreading.h>
#include <ImfTiledRgbaFile.h>

#include <algorithm>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "providers/core/FileInput.h"
#include "providers/core/Limits.h"
#include "providers/core/LinearShrinker.h"
#include "providers/exr/ExrFamily.h"
#include "providers/exr/ExrHeaderCheck.h"

namespace gp {
namespace {

constexpr int kMaxThreads = 4;
// Tiles of every file writer are 32 to 256 pixels a side; larger ones are refused as read.
constexpr int kMaxExrTileSide = 4096;
// The rows read at once hold at most this many pixels (8 bytes each as half RGBA).
constexpr std::uint64_t kMaxBandPixels = 16ull * 1024 * 1024;

// The shell's descriptor as OpenEXR's input: buffered reads at our own offset, bounded by the
// file's size. OpenEXR's own code catches what read throws.
class DescriptorStream final : public Imf::IStream {
 public:
  DescriptorStream(int fd, std::uint64_t size) : IStream("the file"), reader_(fd), size_(size) {}

  bool read(char c[], int n) override {
    if (n < 0 || reader_.Tell() + static_cast<std::uint64_t>(n) > size_) throw Iex::InputExc("the file ends early");
    if (reader_.Read(c, static_cast<std::size_t>(n)) != static_cast<std::size_t>(n))
      throw Iex::InputExc("the file cannot be read");
    return reader_.Tell() < size_;
  }
  std::uint64_t tellg() override { return reader_.Tell(); }
  void seekg(std::uint64_t position) override {
    if (position > size_ || !reader_.Seek(position)) throw Iex::InputExc("a seek past the end of the file");
  }

 private:
  FdReader reader_;
  std::uint64_t size_;
};

void ConfigureLibrary() {
  static const bool configured = [] {
    // Headers declaring more are refused as they are read, before the library allocates for them.
    Imf::Header::setMaxImageSize(static_cast<int>(kMaxRasterSide), static_cast<int>(kMaxRasterSide));
    Imf::Header::setMaxTileSize(kMaxExrTileSide, kMaxExrTileSide);
    Imf::setGlobalThreadCount(std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kMaxThreads));
    return true;
  }();
  (void)configured;
}

// A matrix from the file's primaries to BT.709's, in linear light; the identity when they are
// BT.709's.
Imath::M44f ToRec709(const Imf::Header& header) {
  if (!Imf::hasChromaticities(header)) return {};
  const Imf::Chromaticities file = Imf::chromaticities(header);
  const Imf::Chromaticities rec709;
  if (file == rec709) return {};
  return Imf::RGBtoXYZ(file, 1) * Imf::XYZtoRGB(rec709, 1);
}

// Half RGBA rows to float rows in BT.709 primaries, for the shrinker.
class RowFeeder {
 public:
  RowFeeder(LinearShrinker& shrinker, int width, const Imath::M44f& matrix)
      : shrinker_(shrinker),
        matrix_(matrix),
        convert_(matrix != Imath::M44f()),
        row_(static_cast<std::size_t>(width) * 4) {}

  void Push(const Imf::Rgba* pixels, int width) {
    for (int x = 0; x < width; ++x) {
      const Imf::Rgba& p = pixels[x];
      Imath::V3f rgb(p.r, p.g, p.b);
      if (convert_) rgb = rgb * matrix_;
      float* out = row_.data() + static_cast<std::size_t>(x) * 4;
      out[0] = rgb.x;
      out[1] = rgb.y;
      out[2] = rgb.z;
      out[3] = p.a;
    }
    shrinker_.PushRow(row_.data());
  }

 private:
  LinearShrinker& shrinker_;
  Imath::M44f matrix_;
  bool convert_;
  std::vector<float> row_;
};

struct Level {
  int x = 0, y = 0;
};

// The smallest level that still covers the fitted size; mipmaps halve both sides together,
// ripmaps each on its own.
Level LevelCovering(const Imf::TiledRgbaInputFile& file, int fitWidth, int fitHeight) {
  Level best;
  if (file.levelMode() == Imf::ONE_LEVEL) return best;
  const bool rip = file.levelMode() == Imf::RIPMAP_LEVELS;
  for (int lx = 0; lx < file.numXLevels(); ++lx) {
    if (file.levelWidth(lx) < fitWidth) break;
    best.x = lx;
  }
  for (int ly = 0; ly < file.numYLevels(); ++ly) {
    if (file.levelHeight(ly) < fitHeight) break;
    best.y = ly;
  }
  if (!rip) best.x = best.y = std::min(best.x, best.y);
  return best;
}

Verdict ReadTiled(Imf::IStream& stream, Box box, Picture& out) {
  Imf::TiledRgbaInputFile file(stream, Imf::globalThreadCount());
  const Imath::Box2i whole = file.dataWindow();
  const std::uint64_t wholeWidth = static_cast<std::uint64_t>(whole.max.x) - whole.min.x + 1;
  const std::uint64_t wholeHeight = static_cast<std::uint64_t>(whole.max.y) - whole.min.y + 1;
  if (!WithinRasterLimits(wholeWidth, wholeHeight)) return Verdict::Broken("larger than the raster limits");
  const FittedSize fit = FitInBox(static_cast<double>(wholeWidth), static_cast<double>(wholeHeight), box, false);
  const Level level = LevelCovering(file, fit.width, fit.height);
  const int width = file.levelWidth(level.x), height = file.levelHeight(level.y);
  const int tileHeight = static_cast<int>(file.tileYSize());
  if (width <= 0 || height <= 0 || tileHeight <= 0 ||
      static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(tileHeight) > kMaxBandPixels)
    return Verdict::Broken("tiles or levels of odd sizes");
  const Imath::Box2i window = file.dataWindowForLevel(level.x, level.y);
  LinearShrinker shrinker(width, height, std::min(fit.width, width), std::min(fit.height, height));
  RowFeeder feeder(shrinker, width, ToRec709(file.header()));
  std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * static_cast<std::size_t>(tileHeight));
  const int tilesAcross = file.numXTiles(level.x), tilesDown = file.numYTiles(level.y);
  for (int ty = 0; ty < tilesDown; ++ty) {
    const int top = window.min.y + ty * tileHeight;
    const int rows = std::min(tileHeight, window.max.y - top + 1);
    std::fill(band.begin(), band.end(), Imf::Rgba(0, 0, 0, 0));
    // The frame buffer is addressed by the level's own coordinates: the band's origin shifted.
    const std::ptrdiff_t origin = -static_cast<std::ptrdiff_t>(window.min.x) -
                                  static_cast<std::ptrdiff_t>(top) * static_cast<std::ptrdiff_t>(width);
    file.setFrameBuffer(band.data() + origin, 1, static_cast<std::size_t>(width));
    file.readTiles(0, tilesAcross - 1, ty, ty, level.x, level.y);
    for (int y = 0; y < rows; ++y) feeder.Push(band.data() + static_cast<std::size_t>(y) * width, width);
  }
  out = shrinker.Finish();
  out.SetSource(static_cast<double>(wholeWidth), static_cast<double>(wholeHeight));
  return Verdict::kOk;
}

Verdict ReadScanlines(Imf::IStream& stream, Box box, Picture& out) {
  Imf::RgbaInputFile file(stream, Imf::globalThreadCount());
  const Imath::Box2i window = file.dataWindow();
  const std::uint64_t w = static_cast<std::uint64_t>(window.max.x) - window.min.x + 1;
  const std::uint64_t h = static_cast<std::uint64_t>(window.max.y) - window.min.y + 1;
  if (!WithinRasterLimits(w, h)) return Verdict::Broken("larger than the raster limits");
  const int width = static_cast<int>(w), height = static_cast<int>(h);
  const FittedSize fit = FitInBox(width, height, box, false);
  LinearShrinker shrinker(width, height, fit.width, fit.height);
  RowFeeder feeder(shrinker, width, ToRec709(file.header()));
  // Bands of 64 rows (a multiple of every compression's block of lines), fewer for wide files.
  const int bandRows = static_cast<int>(std::clamp<std::uint64_t>(kMaxBandPixels / w, 1, 64));
  std::vector<Imf::Rgba> band(static_cast<std::size_t>(width) * static_cast<std::size_t>(bandRows));
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    const std::ptrdiff_t origin = -static_cast<std::ptrdiff_t>(window.min.x) -
                                  static_cast<std::ptrdiff_t>(window.min.y + top) * static_cast<std::ptrdiff_t>(width);
    file.setFrameBuffer(band.data() + origin, 1, static_cast<std::size_t>(width));
    file.readPixels(window.min.y + top, window.min.y + top + rows - 1);
    for (int y = 0; y < rows; ++y) feeder.Push(band.data() + static_cast<std::size_t>(y) * width, width);
  }
  out = shrinker.Finish();
  out.SetSource(width, height);
  return Verdict::kOk;
}

class ExrProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "OpenEXR"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return HasExrMagic(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    ConfigureLibrary();
    const std::span<const std::uint8_t> head = file.Head();
    if (!HasExrMagic(head)) return Verdict::Broken("not an OpenEXR file");
    // The version field's flags: a single tiled part (bit 9), neither deep (11) nor multi-part (12).
    const std::uint32_t flags = head[5] | head[6] << 8 | head[7] << 16;
    const bool tiled = (flags & 0x02) != 0 && (flags & 0x18) == 0;
    if (std::string why; !ExrHeadersWithinFile(file.Fd(), file.Size(), why)) return Verdict::Broken(why);
    try {
      DescriptorStream stream(file.Fd(), file.Size());
      return tiled ? ReadTiled(stream, box, out) : ReadScanlines(stream, box, out);
    } catch (const std::exception& e) {
      return Verdict::Broken(std::string("OpenEXR: ") + e.what());
    }
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeExrProvider() { return std::make_unique<ExrProvider>(); }

}  // namespace gp
