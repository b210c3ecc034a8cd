/*
 * Asks GIO for a content type from the name and first bytes, then converts it to a MIME type. A
 * failure at any step gives the generic binary type, so callers need no error path.
 */
#include "service/cache/MimeGuess.h"

#include "service/cache/GioContentTypes.h"
#include "service/cache/GlibOwners.h"

namespace gp::thumbcache {
std::string GuessMimeType(const std::string& path, std::span<const std::uint8_t> head) {
  const GioContentTypes* gio = LoadGioContentTypes();
  if (gio == nullptr) return "application/octet-stream";
  const GCharPtr type(gio->guess(path.c_str(), head.data(), head.size(), nullptr));
  if (!type) return "application/octet-stream";
  const GCharPtr mime(gio->mimeType(type.get()));
  return mime ? std::string(mime.get()) : std::string("application/octet-stream");
}

}  // namespace gp::thumbcache
