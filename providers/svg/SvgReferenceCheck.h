// What librsvg would open or decode for a document, checked before it does: referenced files
// must be regular files (a named pipe or a device would block the request or never end), and
// the images it would decode whole, embedded as data: URLs or in files beside the document,
// must stay within the limits a raster file gets.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gp {

struct RasterSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

// The size a PNG, JPEG, GIF, WebP, BMP or TIFF header declares; nullopt for anything else or
// a header cut short.
std::optional<RasterSize> RasterHeaderSize(std::span<const std::uint8_t> bytes);

// False when a reference of the document names something other than a regular file (missing
// files are fine: opening them fails at once), cannot be decoded here, or the images it
// embeds or names would take more than the raster limits. Documents and style sheets it
// refers to are checked the same way, relative to their own folder.
bool ReferencesAreSafe(std::string_view document, const std::filesystem::path& documentPath);

// The regular files the check above opens, in the order it meets them, as librsvg would open
// them (the folder and the name joined, "." and ".." resolved): the document's images, style
// sheets and documents, and theirs in turn. A check that fails stops the list there, as does the
// (maxFiles + 1)th file or a document that would take the documents read past maxDocumentBytes.
std::vector<std::filesystem::path> ReferencedFiles(std::string_view document, const std::filesystem::path& documentPath,
                                                   std::size_t maxFiles, std::uint64_t maxDocumentBytes);

}  // namespace gp
