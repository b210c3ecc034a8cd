// Drawing a large SVG on several threads: the root's drawn children are split into contiguous
// groups, each group becomes a document of its own that keeps everything else (definitions,
// the root's attributes), the groups are drawn at once, and the layers are composited in
// document order with OVER, which is exact for layers that do not interact. Documents whose
// parts could interact are refused and drawn whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "providers/svg/SvgOwners.h"

namespace gp {

// Why a document is drawn whole.
enum class SvgSplitRefusal {
  kNone,
  kSmall,            // too few drawn elements for threads to pay
  kMalformed,        // markup the splitter does not follow; librsvg judges it whole
  kSizeFromContent,  // no viewBox and no absolute size: each part would be framed differently
  kRootEffect,       // opacity, filter, mask, clip or style on the root apply to all parts at once
  kText,             // text, whose fonts and shaping stay on one thread
  kStyleSheet,       // style sheets and scripts may match across parts
  kBlending,         // blend modes, isolation and background inputs see other parts
  kDrawnReference,   // a reference (use, url(#...), href) to an element that a part leaves out
  kEntities,         // a DOCTYPE's internal subset or an entity it would define
  kMostlyShared,     // what every part would repeat outweighs what each part draws
};

// Measured with bench/SvgSplitBench.cpp on drawings of gradient-filled shapes: two parts pay from
// about 100 elements; the margin is for plainer shapes, which draw faster. Four parts draw 5000
// shapes in 0.3 of the time of one, with 3 MiB more at peak; past four the time falls little more
// while every thread adds about a MiB.
struct SvgSplitLimits {
  // Elements inside the root's drawn children; below this one thread is faster.
  std::size_t minDrawnElements = 200;
  std::size_t maxParts = 4;
  // Each part draws on a surface of the thumbnail's size: boxes beyond this are drawn whole, so
  // that the parts' surfaces never cost more than a thumbnail's few MiB.
  std::uint64_t maxPartPixels = 1024 * 1024;
};

struct SvgSplit {
  SvgSplitRefusal refusal = SvgSplitRefusal::kNone;
  std::vector<std::string> parts;  // whole documents, in drawing order
};

SvgSplit SplitSvgForThreads(std::span<const std::uint8_t> document, const SvgSplitLimits& limits = {});

// Draws one part at the thumbnail's size into a premultiplied ARGB32 surface; null on failure.
using SvgLayerDrawer = std::function<CairoSurfacePtr(std::span<const std::uint8_t> part)>;

// Each part on a thread of its own (the first on the caller's), composited in order. Null when
// any part fails or the layers differ in size: the caller then draws the document whole.
CairoSurfacePtr DrawSvgPartsInParallel(const std::vector<std::string>& parts, const SvgLayerDrawer& draw);

// The SVG provider splitting at other limits than the measured ones (tests draw both ways).
std::unique_ptr<ThumbnailProvider> MakeSvgProvider(const SvgSplitLimits& limits);

}  // namespace gp
