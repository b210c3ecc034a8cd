/*
 * Asks GIO for a content type from the file's path and first bytes together, and answers
 * application/octet-stream when either GIO step returns null.
 */
#include "platform/thumbcache/MimeGuess.h"

#include <gio/gio.h>

#include "platform/thumbcache/GlibOwners.h"

namespace gp::thumbcache {
std::string GuessMimeType(const std::string& path, std::span<const std::uint8_t> head) {
  const GCharPtr type(
      g_content_type_guess(path.c_str(), head.data(), head.size(), nullptr));
  if (!type) return "application/octet-stream";
  const GCharPtr mime(g_content_type_get_mime_type(type.get()));
  return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

}  // namespace gp::thumbcache
