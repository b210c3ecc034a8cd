// The ordered list of providers the shell tries for a file.
#pragma once

#include <memory>
#include <vector>

#include "providers/ThumbnailProvider.h"

namespace gp {

using ProviderList = std::vector<std::unique_ptr<ThumbnailProvider>>;

// Built once; the order is the order of sniffing (see Registry.cpp for why).
const ProviderList& DefaultProviders();

// Runs the registry on a file: opens it (regular files only, so a FIFO or device cannot hang
// the request), sniffs its head and lets the providers that recognise it try in order.
// Returns false when no provider gives a picture.
bool RenderThumbnail(const std::string& path, Box box, Picture& out);
// The same on a descriptor the caller opened (it stays the caller's); displayPath is the name
// the providers resolve references against.
bool RenderOpenedFile(int fd, const std::string& displayPath, Box box, Picture& out);

// Per-family factories, one file each. TIFF, HEIF, SVG and video are built into modules of their own
// and reach the registry through PluginProvider; tests link them directly.
std::unique_ptr<ThumbnailProvider> MakePngProvider();
std::unique_ptr<ThumbnailProvider> MakeJpegProvider();
std::unique_ptr<ThumbnailProvider> MakeGifProvider();
std::unique_ptr<ThumbnailProvider> MakeWebpProvider();
std::unique_ptr<ThumbnailProvider> MakeBmpProvider();
std::unique_ptr<ThumbnailProvider> MakeTiffProvider();
std::unique_ptr<ThumbnailProvider> MakeHeifProvider();
std::unique_ptr<ThumbnailProvider> MakeSvgProvider();
std::unique_ptr<ThumbnailProvider> MakeVideoProvider();

}  // namespace gp
