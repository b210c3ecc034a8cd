// Running one provider on a file the way the registry does: open, sniff the head, render.
#pragma once

#include <filesystem>

#include "providers/core/ThumbnailProvider.h"

namespace gp::test {

// kNotMine when the provider does not recognise the head; kBroken when the file cannot be opened.
Verdict RenderFileWith(const ThumbnailProvider& provider, const std::filesystem::path& path, Box box, Picture& out);

}  // namespace gp::test
