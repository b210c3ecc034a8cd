/*
 * Opens GIO with dlopen on the first request and hands out a table of three function pointers, so
 * the program needs no link-time dependency on the library. The table is all or nothing: a caller
 * that gets a non-null pointer may use each call without testing it.
 */
#include "service/cache/GioContentTypes.h"

#include <dlfcn.h>

#include <memory>

namespace gp::thumbcache {
namespace {

struct LibraryCloser {
  void operator()(void* library) const { ::dlclose(library); }
};

struct LoadedGio {
  std::unique_ptr<void, LibraryCloser> library;
  GioContentTypes calls;

  template <class F>
  bool Find(F& entry, const char* name) {
    entry = reinterpret_cast<F>(::dlsym(library.get(), name));
    return entry != nullptr;
  }
};

std::unique_ptr<LoadedGio> Load() {
  auto gio = std::make_unique<LoadedGio>();
  gio->library.reset(::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL));
  if (!gio->library) return nullptr;
  const bool found = gio->Find(gio->calls.guess, "g_content_type_guess") &&
                     gio->Find(gio->calls.mimeType, "g_content_type_get_mime_type") &&
                     gio->Find(gio->calls.equals, "g_content_type_equals");
  // When a symbol is missing, dropping gio also closes the library through its deleter.
  return found ? std::move(gio) : nullptr;
}

}  // namespace

const GioContentTypes* LoadGioContentTypes() {
  // Never closed: a thread may still be in a call when the process ends.
  static const LoadedGio* const gio = Load().release();
  // A failed load is remembered as well: later calls return null without trying again.
  return gio != nullptr ? &gio->calls : nullptr;
}

}  // namespace gp::thumbcache
