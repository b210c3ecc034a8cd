// The SVG family as the registry sees it. The recogniser is built into the registry; the
// provider lives in the module glimmerpane-svg.so and uses the same recogniser.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

// An <svg> root in the text (UTF-8 or UTF-16), or in what a gzip stream (svgz) inflates to, as
// far as the bytes reach.
bool LooksLikeSvg(std::span<const std::uint8_t> head);

// The head ends before the root could show (in white space, comments or the rest of the
// prolog): the registry reads more of the file and asks again.
bool SvgNeedsLongerHead(std::span<const std::uint8_t> head);

// The regular files beside the document that drawing it reads (the images, style sheets and
// documents it names, and those they name), as librsvg opens them; empty when it names none or
// cannot be read as a document. Our own reading, no library's but zlib's: the shell asks this
// before any decoder runs, and a confined worker reaches only what it names.
std::vector<std::string> SvgReferencedFiles(int fd, const std::string& documentPath);

std::unique_ptr<ThumbnailProvider> MakeSvgProvider();

}  // namespace gp
