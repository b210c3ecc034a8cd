// SVG and svgz thumbnails through librsvg, drawn straight at the fitted size with cairo.
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "providers/svg/SvgDashCost.h"
#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgFilterCost.h"
#include "providers/svg/SvgGzip.h"
#include "providers/svg/SvgOwners.h"
#include "providers/svg/SvgReferenceCheck.h"
#include "providers/svg/SvgSniff.h"

namespace gp {
namespace {

// Real drawings stay far below these; beyond them parsing alone would take seconds.
constexpr std::uint64_t kMaxFileBytes = 64u << 20;
constexpr std::size_t kMaxXmlBytes = 64u << 20;
// Entities in real drawings stand for namespaces and styles. librsvg expands them itself,
// beyond libxml2's checks, so a few references to a large one would cost gigabytes.
constexpr std::uint64_t kMaxEntityGrowth = 4u << 20;
// librsvg takes about ten microseconds an element and a few tens a character of text, more
// for long runs, with no way to stop it once it draws: a thumbnail must not take seconds.
// Both bounds stand for about a second.
constexpr std::uint64_t kMaxElements = 150'000;
constexpr std::uint64_t kMaxTextCost = 64'000;
// The box is the caller's; a surface beyond this would cost more memory than any thumbnail.
constexpr double kMaxPixels = 64.0 * 1024 * 1024;
// The CSS pixel, which is what units such as in, mm and pt are measured against.
constexpr double kDpi = 96;
// The viewport of documents with neither a size nor a viewBox, as far as it matters.
constexpr double kDefaultSide = 100;

// Reads to the end, failing when the file holds more than maxBytes.
bool ReadWholeFd(int fd, std::uint64_t sizeHint, std::uint64_t maxBytes, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(std::min(sizeHint, maxBytes) + 1));
  std::size_t filled = 0;
  for (;;) {
    if (filled == out.size()) {
      if (out.size() > maxBytes) return false;
      out.resize(std::min<std::uint64_t>(out.size() * 2, maxBytes + 1));
    }
    const ssize_t got = ::pread(fd, out.data() + filled, out.size() - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  out.resize(filled);
  return filled <= maxBytes;
}

// The base file lets librsvg resolve relative references, and it then loads only files in
// the document's own folder (or below it) and data: URLs; without one it would load nothing.
GObjectPtr<RsvgHandle> LoadDocument(std::string_view xml, const std::string& path) {
  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(xml.data(), static_cast<gssize>(xml.size()), nullptr));
  const GObjectPtr<GFile> base(g_file_new_for_path(path.c_str()));
  GErrorSlot error;
  // No RSVG_HANDLE_FLAG_UNLIMITED: libxml2 keeps its limits on entity expansion and node sizes.
  GObjectPtr<RsvgHandle> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), base.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, error.Out()));
  if (handle) rsvg_handle_set_dpi(handle.get(), kDpi);
  return handle;
}

// The area of the document's canvas, from its origin, that the thumbnail shows.
struct Frame {
  double width = 0;
  double height = 0;
  // librsvg fits documents with a size or viewBox to the viewport by itself; documents with
  // neither are drawn at user units, so we scale their drawn extent ourselves.
  bool fromContent = false;
};

std::optional<Frame> MeasureDocument(RsvgHandle* handle) {
  double width = 0;
  double height = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &width, &height)) return Frame{width, height};
  // Percentages (or no width and height at all) need a viewport; the viewBox gives the aspect.
  gboolean hasViewBox = FALSE;
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
  if (hasViewBox) return Frame{viewBox.width, viewBox.height};
  // Neither a size nor a viewBox: frame what is drawn, measured at user units. Percentages in
  // the content resolve against a default viewport.
  const RsvgRectangle viewport{0, 0, kDefaultSide, kDefaultSide};
  RsvgRectangle ink{};
  GErrorSlot error;
  if (!rsvg_handle_get_geometry_for_layer(handle, nullptr, &viewport, &ink, nullptr, error.Out())) {
    return std::nullopt;
  }
  // The outermost viewport starts at the origin and clips whatever lies left of or above it;
  // the margin between the origin and the drawing is the author's.
  const double right = ink.x + ink.width;
  const double bottom = ink.y + ink.height;
  if (!(right > 0) || !(bottom > 0)) return Frame{kDefaultSide, kDefaultSide, true};
  return Frame{right, bottom, true};
}

// How the document's user units map to the pixels of the thumbnail, for weighing its filters.
FilterScale ScaleOf(RsvgHandle* handle, const Frame& frame, FittedSize size) {
  gboolean hasViewBox = FALSE;
  RsvgRectangle viewBox{};
  rsvg_handle_get_intrinsic_dimensions(handle, nullptr, nullptr, nullptr, nullptr, &hasViewBox, &viewBox);
  double unitsWide = frame.width, unitsHigh = frame.height;
  if (hasViewBox && !frame.fromContent && viewBox.width > 0 && viewBox.height > 0) {
    unitsWide = viewBox.width;
    unitsHigh = viewBox.height;
  }
  FilterScale scale;
  scale.pixelsPerUnit = std::max(size.width / unitsWide, size.height / unitsHigh);
  scale.documentSide = std::max(unitsWide, unitsHigh);
  scale.outputPixels = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height);
  return scale;
}

bool IsUsable(const Frame& frame) {
  return std::isfinite(frame.width) && std::isfinite(frame.height) && frame.width > 0 && frame.height > 0;
}

// cairo keeps native-endian premultiplied ARGB words; the picture wants straight B, G, R, A bytes.
Picture StraightFromPremultiplied(cairo_surface_t* surface) {
  Picture picture;
  picture.width = cairo_image_surface_get_width(surface);
  picture.height = cairo_image_surface_get_height(surface);
  picture.bgra.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface));
  for (int y = 0; y < picture.height; ++y) {
    const unsigned char* source = data + y * stride;
    std::uint8_t* target = picture.Row(y);
    for (int x = 0; x < picture.width; ++x, source += 4, target += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, source, 4);
      const std::uint32_t alpha = word >> 24;
      if (alpha == 0) continue;  // the picture starts zeroed: transparent black
      const auto straight = [alpha](std::uint32_t premultiplied) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (premultiplied * 255 + alpha / 2) / alpha));
      };
      target[0] = straight(word & 0xFF);
      target[1] = straight((word >> 8) & 0xFF);
      target[2] = straight((word >> 16) & 0xFF);
      target[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return picture;
}

Verdict Draw(RsvgHandle* handle, const Frame& frame, FittedSize size, Picture& out) {
  const CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return Verdict::kBroken;
  const CairoPtr cairo(cairo_create(surface.get()));
  RsvgRectangle viewport{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
  if (frame.fromContent) {
    const double scale = std::min(size.width / frame.width, size.height / frame.height);
    cairo_scale(cairo.get(), scale, scale);
    viewport = {0, 0, frame.width, frame.height};
  }
  GErrorSlot error;
  if (!rsvg_handle_render_document(handle, cairo.get(), &viewport, error.Out())) return Verdict::kBroken;
  cairo_surface_flush(surface.get());
  out = StraightFromPremultiplied(surface.get());
  return Verdict::kOk;
}

class SvgProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "SVG"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return LooksLikeSvg(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    if (!Recognizes(file.Head())) return Verdict::kNotMine;
    std::vector<std::uint8_t> bytes;
    if (file.Size() > kMaxFileBytes || !ReadWholeFd(file.Fd(), file.Size(), kMaxFileBytes, bytes)) {
      return Verdict::kBroken;
    }
    if (IsGzip(bytes)) {
      std::vector<std::uint8_t> xml;
      const Inflated inflated = Gunzip(bytes, kMaxXmlBytes, xml);
      if (inflated == Inflated::kFull || inflated == Inflated::kCorrupt) return Verdict::kBroken;
      bytes = std::move(xml);
    }
    // Seen whole, the root tag may lie past the sniffed head (after a long DOCTYPE).
    const std::optional<SvgRootTag> root = FindSvgRoot(bytes);
    if (!root) return Verdict::kNotMine;
    if (DeclaresEmptySize(*root) || EntityGrowth(bytes, kMaxEntityGrowth) >= kMaxEntityGrowth) {
      return Verdict::kBroken;
    }
    // From here on librsvg and our checks see the document with its entities expanded.
    const std::optional<std::string> document = WithEntitiesExpanded(bytes, bytes.size() + kMaxEntityGrowth);
    if (!document) return Verdict::kBroken;
    const auto documentBytes = std::span(reinterpret_cast<const std::uint8_t*>(document->data()), document->size());
    const MarkupCounts counts = CountMarkup(documentBytes);
    if (counts.elements > kMaxElements || counts.textCost > kMaxTextCost) return Verdict::kBroken;
    if (!(DashCount(*document) <= kMaxDashes)) return Verdict::kBroken;

    if (!ReferencesAreSafe(*document, file.Path())) return Verdict::kBroken;
    const GObjectPtr<RsvgHandle> handle = LoadDocument(*document, file.Path());
    if (!handle) return Verdict::kBroken;
    const std::optional<Frame> frame = MeasureDocument(handle.get());
    if (!frame || !IsUsable(*frame)) return Verdict::kBroken;
    const FittedSize size = FitInBox(frame->width, frame->height, box, true);
    if (size.width <= 0 || size.height <= 0 || double(size.width) * size.height > kMaxPixels) {
      return Verdict::kBroken;
    }
    if (!(FilterWork(*document, ScaleOf(handle.get(), *frame, size)) <= kMaxFilterWork)) return Verdict::kBroken;
    return Draw(handle.get(), *frame, size, out);
  }
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeSvgProvider() { return std::make_unique<SvgProvider>(); }

}  // namespace gp
