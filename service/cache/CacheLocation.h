// Where the freedesktop.org thumbnail cache keeps a file's entries: the folder, the flavours and
// the entry names, which every file manager on the desktop computes the same way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gp::thumbcache {

// The standard's size classes; each is a square bounding box.
enum class Flavour { kNormal, kLarge, kXLarge, kXXLarge };
inline constexpr Flavour kFlavours[] = {Flavour::kNormal, Flavour::kLarge, Flavour::kXLarge, Flavour::kXXLarge};

int FlavourSide(Flavour flavour);            // 128, 256, 512, 1024
const char* FlavourFolder(Flavour flavour);  // "normal", "large", "x-large", "xx-large"
std::optional<Flavour> FlavourNamed(std::string_view name);
// The flavour whose box is exactly width x height, if any: only such requests write entries.
std::optional<Flavour> FlavourOfBox(int width, int height);

// $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails; read at every call so that a test (or a
// changed environment) is honoured. Empty when neither variable gives an absolute folder.
std::string CacheRoot();

// The canonical file:// URI of an absolute path, escaped as GLib escapes it; empty on failure.
std::string FileUri(const std::string& absolutePath);
// 32 lowercase hex digits of the URI's MD5 and ".png".
std::string EntryName(const std::string& uri);

std::string EntryPath(const std::string& root, Flavour flavour, const std::string& name);
// Failures are recorded per program and version, so that another tool's verdict never hides a
// thumbnail we could make (and an upgrade retries every file).
std::string FailFolder(const std::string& root);
// The same below the cache root: "fail/glimmerpane-<version>".
std::string FailFolderName();
std::string FailEntryPath(const std::string& root, const std::string& name);

// "Glimmerpane <version>", the Software key of our entries.
const std::string& SoftwareName();

// True when path (resolved) lies inside the cache folder: thumbnails are never made of thumbnails.
bool IsInsideCache(const std::string& path, const std::string& root);

}  // namespace gp::thumbcache
