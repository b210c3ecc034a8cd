// Sole owners of the GLib, GIO, librsvg and cairo objects the SVG provider uses.
#pragma once

#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <string>

namespace gp {

struct GObjectUnref {
  void operator()(void* object) const { g_object_unref(object); }
};
struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct CairoDestroy {
  void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

// Any GObject (GFile, GInputStream, GConverter, RsvgHandle ...).
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

// Owns the GError that a call may report through its GError** argument.
class GErrorSlot {
 public:
  GErrorSlot() = default;
  GErrorSlot(const GErrorSlot&) = delete;
  GErrorSlot& operator=(const GErrorSlot&) = delete;
  ~GErrorSlot() {
    if (raw_ != nullptr) g_error_free(raw_);
  }
  GError** Out() { return &raw_; }
  const GError* get() const { return raw_; }
  // The error's own words after the library's name, or fallback when it reported none.
  std::string Message(const char* fallback) const {
    return raw_ != nullptr && raw_->message != nullptr ? std::string("librsvg: ") + raw_->message : fallback;
  }

 private:
  GError* raw_ = nullptr;
};

}  // namespace gp
