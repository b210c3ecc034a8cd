#include "platform/thumbcache/MimeGuess.h"

#include <gio/gio.h>

#include <memory>

namespace gp::thumbcache {
namespace {

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};

}  // namespace

std::string GuessMimeType(const std::string& path, std::span<const std::uint8_t> head) {
  const std::unique_ptr<char, GFreeDeleter> type(
      g_content_type_guess(path.c_str(), head.data(), head.size(), nullptr));
  if (!type) return "application/octet-stream";
  const std::unique_ptr<char, GFreeDeleter> mime(g_content_type_get_mime_type(type.get()));
  return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

}  // namespace gp::thumbcache
