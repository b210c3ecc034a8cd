// Owners of the GLib allocations the cache and the thumbnailer search receive.
#pragma once

#include <glib.h>

#include <memory>

namespace gp::thumbcache {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
struct StrvDeleter {
  void operator()(char** v) const { g_strfreev(v); }
};
struct KeyFileDeleter {
  void operator()(GKeyFile* file) const { g_key_file_free(file); }
};

using GCharPtr = std::unique_ptr<char, GFreeDeleter>;
using GStrvPtr = std::unique_ptr<char*, StrvDeleter>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, KeyFileDeleter>;

}  // namespace gp::thumbcache
