// Providers whose decoders live in modules of their own. FFmpeg, librsvg and libheif pull in
// well over a hundred shared libraries between them; loading those for every request would
// cost a short request (a JPEG, a PNG) more time than decoding it. So these families are
// recognised here, by their magic bytes alone, and their module is loaded the first time a
// file of theirs is rendered, as a desktop shell loads a thumbnail handler per file type.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "providers/core/ThumbnailProvider.h"

namespace gp {

using Recognizer = bool (*)(std::span<const std::uint8_t> head);

// moduleFile is a file name such as "glimmerpane-video.so", looked for beside the code of this
// library (and in ../lib from there, for programs in bin/). A module that cannot be loaded
// makes its files fail.
// needsLongerHead, where given, is the recogniser's ThumbnailProvider::NeedsLongerHead.
std::unique_ptr<ThumbnailProvider> MakePluginProvider(const char* name, const char* moduleFile, Recognizer recognizes,
                                                      Recognizer needsLongerHead = nullptr);

}  // namespace gp

// What every module exports: its provider.
extern "C" void GpCreateThumbnailProvider(std::unique_ptr<gp::ThumbnailProvider>& out);
