// The ordered list of providers the shell tries for a file.
#pragma once

#include <memory>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

using ProviderList = std::vector<std::unique_ptr<ThumbnailProvider>>;

// Built once; the order is the order of sniffing (see Registry.cpp for why).
const ProviderList& DefaultProviders();

// Runs the registry on a file: opens it (regular files only, so a FIFO or device cannot hang
// the request), sniffs its head and lets the providers that recognise it try in order.
// Returns false when no provider gives a picture.
bool RenderThumbnail(const std::string& path, Box box, Picture& out);

}  // namespace gp
