// The file's MIME type as the desktop sees it: GLib's content-type guess over shared-mime-info.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace gp::thumbcache {

// The content decides; the name only helps where the content is a generic container (office
// documents are ZIP files). "application/octet-stream" when nothing is known.
std::string GuessMimeType(const std::string& path, std::span<const std::uint8_t> head);

}  // namespace gp::thumbcache
