/*
 * Opens GLib with dlopen on first use and fills one table with the functions that the cache and
 * the thumbnailer search need. Load either resolves the complete table or returns nothing, so
 * callers test the table pointer once and not each member. The result, success or failure, lives
 * in a function-local static, whose initialisation C++ makes thread-safe.
 */
#include "service/cache/GlibCalls.h"

#include <dlfcn.h>

#include <memory>

namespace gp::thumbcache {
namespace {

struct LibraryCloser {
  void operator()(void* library) const { ::dlclose(library); }
};

struct LoadedGlib {
  std::unique_ptr<void, LibraryCloser> library;
  GlibCalls calls;

  template <class F>
  bool Find(F& entry, const char* name) {
    entry = reinterpret_cast<F>(::dlsym(library.get(), name));
    return entry != nullptr;
  }
};

std::unique_ptr<LoadedGlib> Load() {
  auto glib = std::make_unique<LoadedGlib>();
  glib->library.reset(::dlopen("libglib-2.0.so.0", RTLD_NOW | RTLD_LOCAL));
  if (!glib->library) return nullptr;
  GlibCalls& c = glib->calls;
  // The chain stops at the first missing symbol. A member added to GlibCalls needs its Find here,
  // or it stays null in a table that callers take as complete.
  const bool found = glib->Find(c.free, "g_free") && glib->Find(c.strfreev, "g_strfreev") &&
                     glib->Find(c.filenameToUri, "g_filename_to_uri") &&
                     glib->Find(c.checksumForString, "g_compute_checksum_for_string") &&
                     glib->Find(c.shellParseArgv, "g_shell_parse_argv") && glib->Find(c.keyFileNew, "g_key_file_new") &&
                     glib->Find(c.keyFileFree, "g_key_file_free") &&
                     glib->Find(c.keyFileLoadFromFile, "g_key_file_load_from_file") &&
                     glib->Find(c.keyFileGetString, "g_key_file_get_string") &&
                     glib->Find(c.keyFileGetStringList, "g_key_file_get_string_list");
  // On failure the partly filled table is destroyed and its library closed.
  return found ? std::move(glib) : nullptr;
}

}  // namespace

const GlibCalls* LoadGlibCalls() {
  // Never closed: a thread may still be in a call when the process ends.
  static const LoadedGlib* const glib = Load().release();
  return glib != nullptr ? &glib->calls : nullptr;
}

}  // namespace gp::thumbcache
