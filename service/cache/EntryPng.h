// The PNG side of a cache entry: its text keys, read cheaply without decoding pixels, and
// writing an entry with its keys. Pixels are decoded by the shell's own PNG provider.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "providers/core/ThumbnailProvider.h"

namespace gp::thumbcache {

struct EntryHeader {
  int width = 0;
  int height = 0;
  std::map<std::string, std::string> keys;  // tEXt, zTXt and iTXt before the image data
};

// Entries are small; anything past this is not one and is not read.
inline constexpr std::uint64_t kMaxEntryBytes = 16u * 1024 * 1024;

// Reads the header and text chunks of the PNG open at fd, within tight chunk limits.
std::optional<EntryHeader> ReadEntryHeader(int fd);

// Decodes the PNG open at fd (a regular file) with the shell's own PNG provider, inside its
// limits, fitted into box. False for anything that is not a whole enough PNG.
bool DecodePng(int fd, const std::string& path, Box box, Picture& out);

using EntryKeys = std::vector<std::pair<std::string, std::string>>;
// Writes picture (BGRA, straight alpha) as 8-bit RGBA non-interlaced PNG with the keys as tEXt
// chunks ahead of the image data, into a descriptor the caller owns.
bool WriteEntryPng(int fd, const Picture& picture, const EntryKeys& keys);

}  // namespace gp::thumbcache
