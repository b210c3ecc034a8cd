// SVG text in UTF-16, which libxml2 reads by its byte order mark or its first "<?": our
// recogniser and screening read UTF-8 (and ASCII-compatible) text only, so such documents are
// turned into UTF-8 before anything looks at them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace gp {

// Appends code as UTF-8; NUL, surrogates and values past U+10FFFF become U+FFFD.
void AppendUtf8(std::uint32_t code, std::string& out);

// UTF-16 as libxml2 detects it: a byte order mark, or "<?" as UTF-16 without one.
bool IsUtf16(std::span<const std::uint8_t> text);

// The text as UTF-8 when it is UTF-16 (a byte order mark, or "<?" as UTF-16 without one, as
// libxml2 detects it); nullopt for any other text or when the UTF-8 would pass maxBytes.
// Unpaired surrogates become U+FFFD, an odd last byte (a cut-off head) is dropped, and the XML
// declaration, which names the encoding the text no longer has, is left out.
std::optional<std::string> Utf16AsUtf8(std::span<const std::uint8_t> text, std::size_t maxBytes);

}  // namespace gp
