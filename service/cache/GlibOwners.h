// Owners of the GLib allocations the cache and the thumbnailer search receive. Each holds what a
// GLib call (LoadGlibCalls) or GIO (which loads GLib) made, so GLib is loaded whenever one holds
// something.
#pragma once

#include <glib.h>

#include <memory>

#include "service/cache/GlibCalls.h"

namespace gp::thumbcache {

struct GFreeDeleter {
  void operator()(void* p) const { LoadGlibCalls()->free(p); }
};
struct StrvDeleter {
  void operator()(char** v) const { LoadGlibCalls()->strfreev(v); }
};
struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { LoadGlibCalls()->keyFileFree(file); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GStrvPtr = std::unique_ptr<char*, StrvDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

}  // namespace gp::thumbcache
