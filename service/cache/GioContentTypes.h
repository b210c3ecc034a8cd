// GIO's content-type calls, loaded on first use. GIO and the libraries it pulls in cost a
// process about 2 ms to load, and most requests never ask for a MIME type: a cache hit, a render
// without the cache, or a file one of our providers takes.
#pragma once

#include <gio/gio.h>

namespace gp::thumbcache {

struct GioContentTypes {
  decltype(&g_content_type_guess) guess = nullptr;
  decltype(&g_content_type_get_mime_type) mimeType = nullptr;
  decltype(&g_content_type_equals) equals = nullptr;
};

// Null when GIO cannot be loaded or lacks one of the calls. Loaded once, kept for the process.
const GioContentTypes* LoadGioContentTypes();

}  // namespace gp::thumbcache
