// The references an SVG document makes to other files and to data: URLs, found the way librsvg
// resolves them, so that what it would open is checked before it opens anything.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gp {

// Text with XML character references and the predefined entities replaced; nullopt for any
// other entity (the document's own are expanded before we look, so another one is an error).
std::optional<std::string> DecodeXmlText(std::string_view text);

// Every URL the document names, decoded as the parser hands it to librsvg: href and xlink:href
// (any prefix) with XML character references replaced; CSS url( ... ) and @import strings, in
// style attributes, presentation attributes and style sheets, with quotes, spaces and CSS
// escapes resolved. Spellings that could hide a URL are decoded more than one way and every
// reading is listed: a reference found wrongly only costs a check. Fragment-only URLs are left
// out. nullopt when a URL holds an entity reference that cannot be resolved here.
std::optional<std::vector<std::string>> DocumentUrls(std::string_view document);

// A quick look, a byte at a time, for a document whose every URL is a fragment (#id), as most
// are: true only where nothing could spell another (no character reference, no CSS escape, no
// @import; every url( and every href attribute going to '#'), DocumentUrls then finding
// nothing. False says nothing either way.
bool NamesOnlyFragments(std::string_view document);

// The file a URL opens, resolved against the document's folder as librsvg does: file: and
// scheme-less URLs, backslashes read as slashes, the #fragment and ?query cut off, percent
// escapes decoded. nullopt for data: URLs, other schemes and the document itself.
std::optional<std::filesystem::path> FileOfUrl(std::string_view url, const std::filesystem::path& folder);

// The payload of a data: URL (base64 or percent-encoded); nullopt when it is not one.
std::optional<std::string> DataUrlPayload(std::string_view url);

}  // namespace gp
