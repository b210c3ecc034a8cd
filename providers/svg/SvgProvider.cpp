// SVG and svgz thumbnails through librsvg, drawn straight at the fitted size with cairo.
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "providers/core/Premultiply.h"
#include "providers/svg/SvgDashCost.h"
#include "providers/svg/SvgDocument.h"
#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgFilterCost.h"
#include "providers/svg/SvgOwners.h"
#include "providers/svg/SvgParallel.h"
#include "providers/svg/SvgReferenceCheck.h"
#include "providers/svg/SvgScreening.h"
#include "providers/svg/SvgSniff.h"

namespace gp {
namespace {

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

// The base file lets librsvg resolve relative references, and it then loads only files in
// the document's own folder (or below it) and data: URLs; without one it would load nothing.
GObjectPtr<RsvgHandle> LoadDocument(std::span<const std::uint8_t> xml, const std::string& path, std::string& failure) {
  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_data(xml.data(), static_cast<gssize>(xml.size()), nullptr));
  const GObjectPtr<GFile> base(g_file_new_for_path(path.c_str()));
  GErrorSlot error;
  // No RSVG_HANDLE_FLAG_UNLIMITED: libxml2 keeps its limits on entity expansion and node sizes.
  GObjectPtr<RsvgHandle> handle(
      rsvg_handle_new_from_stream_sync(stream.get(), base.get(), RSVG_HANDLE_FLAGS_NONE, nullptr, error.Out()));
  if (handle) rsvg_handle_set_dpi(handle.get(), kDpi);
  if (!handle) failure = error.Message("librsvg cannot parse it");
  return handle;
}

// The area of the document's canvas, from its origin, that the thumbnail shows: its natural
// size in pixels, which is the viewport it is drawn into before scaling.
struct Frame {
  double width = 0;
  double height = 0;
  bool fromContent = false;  // measured from what is drawn: neither a size nor a viewBox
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
      if (alpha == 255) {        // opaque: nothing to divide
        target[0] = static_cast<std::uint8_t>(word);
        target[1] = static_cast<std::uint8_t>(word >> 8);
        target[2] = static_cast<std::uint8_t>(word >> 16);
        target[3] = 255;
        continue;
      }
      target[0] = Unpremultiply(word & 0xFF, alpha);
      target[1] = Unpremultiply((word >> 8) & 0xFF, alpha);
      target[2] = Unpremultiply((word >> 16) & 0xFF, alpha);
      target[3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return picture;
}

CairoSurfacePtr Draw(RsvgHandle* handle, const Frame& frame, FittedSize size, std::string& failure) {
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size.width, size.height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    failure = std::string("cairo: ") + cairo_status_to_string(cairo_surface_status(surface.get()));
    return nullptr;
  }
  const CairoPtr cairo(cairo_create(surface.get()));
  // The document is laid out at its natural size and the result scaled, as librsvg's own
  // converter does: a clip, mask or filter on the root element is given in those units, and
  // laying the document out straight at the thumbnail's size would leave them unscaled.
  cairo_scale(cairo.get(), size.width / frame.width, size.height / frame.height);
  const RsvgRectangle viewport{0, 0, frame.width, frame.height};
  GErrorSlot error;
  if (!rsvg_handle_render_document(handle, cairo.get(), &viewport, error.Out())) {
    failure = error.Message("librsvg cannot draw it");
    return nullptr;
  }
  cairo_surface_flush(surface.get());
  return surface;
}

// Loads, measures and draws one document into the box; a part drawn on its own thread must be
// framed as the whole document is, by its size or viewBox, never by what it draws.
CairoSurfacePtr LoadAndDraw(std::span<const std::uint8_t> xml, const std::string& path, Box box, bool part,
                            Frame& frame, std::string& failure) {
  const GObjectPtr<RsvgHandle> handle = LoadDocument(xml, path, failure);
  if (!handle) return nullptr;
  const std::optional<Frame> measured = MeasureDocument(handle.get());
  if (!measured || !IsUsable(*measured) || (part && measured->fromContent)) {
    failure = "has no usable size";
    return nullptr;
  }
  const FittedSize size = FitInBox(measured->width, measured->height, box, true);
  if (size.width <= 0 || size.height <= 0 || double(size.width) * size.height > kMaxPixels) {
    failure = "the box is too large to draw";
    return nullptr;
  }
  // Filters are weighed once the scale from user units to the thumbnail's pixels is known.
  const std::string_view text(reinterpret_cast<const char*>(xml.data()), xml.size());
  if (!(FilterWork(text, ScaleOf(handle.get(), *measured, size)) <= kMaxFilterWork)) {
    failure = "its filters would take too long to draw";
    return nullptr;
  }
  frame = *measured;
  return Draw(handle.get(), *measured, size, failure);
}

class SvgProvider final : public ThumbnailProvider {
 public:
  const char* Name() const override { return "SVG"; }

  bool Recognizes(std::span<const std::uint8_t> head) const override { return LooksLikeSvg(head); }
  bool NeedsLongerHead(std::span<const std::uint8_t> head) const override { return SvgNeedsLongerHead(head); }

  Verdict Render(const SourceFile& file, Box box, Picture& out) const override {
    if (!Recognizes(file.Head())) return Verdict::kNotMine;
    std::vector<std::uint8_t> bytes;
    std::string unreadable;
    if (!ReadSvgDocument(file.Fd(), bytes, unreadable)) return Verdict::Broken(unreadable);
    // Seen whole, the root tag may lie past the sniffed head (after a long DOCTYPE).
    const std::optional<SvgRootTag> root = FindSvgRoot(bytes);
    if (!root) return Verdict::NotMine("no <svg> root");
    if (DeclaresEmptySize(*root)) return Verdict::Broken("declares a size of zero or less");
    if (EntityGrowth(bytes, kMaxSvgEntityGrowth) >= kMaxSvgEntityGrowth) {
      return Verdict::Broken("its entities would expand beyond 4 MiB");
    }
    // From here on librsvg and our checks see the document with its entities expanded.
    const std::optional<std::string> document = WithEntitiesExpanded(bytes, bytes.size() + kMaxSvgEntityGrowth);
    if (!document) return Verdict::Broken("its entities cannot be expanded within 4 MiB");
    const auto documentBytes = std::span(reinterpret_cast<const std::uint8_t*>(document->data()), document->size());
    const MarkupCounts counts = CountMarkup(documentBytes);
    if (counts.elements > kMaxElements || counts.textCost > kMaxTextCost) {
      return Verdict::Broken("too many elements or too much text to draw in time");
    }
    if (!(DashCount(*document) <= kMaxDashes)) return Verdict::Broken("its dash patterns would take too long to draw");
    if (!ReferencesAreSafe(*document, file.Path())) {
      return Verdict::Broken("refers to something that is not a regular file, too large, or that cannot be checked");
    }

    // Large documents are drawn in parts on threads of their own where that is exact; any part
    // that cannot be drawn sends the document to the single drawing, which says why.
    CairoSurfacePtr surface;
    Frame frame;
    if (std::uint64_t(box.width) * std::uint64_t(box.height) <= limits_.maxPartPixels) {
      if (const SvgSplit split = SplitSvgForThreads(documentBytes, limits_); split.refusal == SvgSplitRefusal::kNone) {
        std::mutex measured;
        surface = DrawSvgPartsInParallel(split.parts, [&](std::span<const std::uint8_t> part) {
          std::string ignored;
          Frame partFrame;
          CairoSurfacePtr drawn = LoadAndDraw(part, file.Path(), box, true, partFrame, ignored);
          // Every part keeps the root, so each is framed as the whole document.
          const std::lock_guard lock(measured);
          if (drawn) frame = partFrame;
          return drawn;
        });
      }
    }
    std::string failure;
    if (!surface) surface = LoadAndDraw(documentBytes, file.Path(), box, false, frame, failure);
    if (!surface) return Verdict::Broken(failure);
    out = StraightFromPremultiplied(surface.get());
    out.SetSource(frame.width, frame.height, true);
    return Verdict::kOk;
  }

  explicit SvgProvider(const SvgSplitLimits& limits) : limits_(limits) {}

 private:
  SvgSplitLimits limits_;
};

}  // namespace

std::unique_ptr<ThumbnailProvider> MakeSvgProvider() {
  SvgSplitLimits limits;
  limits.maxParts = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, limits.maxParts);
  return std::make_unique<SvgProvider>(limits);
}

std::unique_ptr<ThumbnailProvider> MakeSvgProvider(const SvgSplitLimits& limits) {
  return std::make_unique<SvgProvider>(limits);
}

}  // namespace gp
