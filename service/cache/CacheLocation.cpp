/*
 * Turns a file's absolute path into the place of its cache entry: path to URI, URI to MD5 name,
 * name to a path below a size folder or the fail folder. The functions read the environment,
 * resolve links and build strings; none creates a folder or checks that an entry exists. Failure
 * travels as an empty string, so a caller has to test the root and the URI before it joins them
 * into a path.
 */
#include "service/cache/CacheLocation.h"

#include <stdlib.h>

#include <cstdlib>
#include <memory>

#include "base/Version.h"
#include "service/cache/GlibOwners.h"

namespace gp::thumbcache {
namespace {

struct FlavourInfo {
  Flavour flavour;
  int side;
  const char* folder;
};
// Rows must stay in the order of Flavour's enumerators, because InfoOf uses the value as an index:
// kXLarge is 2 and finds the 512 row.
constexpr FlavourInfo kInfo[] = {{Flavour::kNormal, 128, "normal"},
                                 {Flavour::kLarge, 256, "large"},
                                 {Flavour::kXLarge, 512, "x-large"},
                                 {Flavour::kXXLarge, 1024, "xx-large"}};

const FlavourInfo& InfoOf(Flavour flavour) { return kInfo[static_cast<int>(flavour)]; }

// With a null buffer realpath allocates the result itself, hence the free deleter. A path that
// does not exist resolves to an empty string.
std::string Resolved(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace

int FlavourSide(Flavour flavour) { return InfoOf(flavour).side; }
const char* FlavourFolder(Flavour flavour) { return InfoOf(flavour).folder; }

std::optional<Flavour> FlavourNamed(std::string_view name) {
  for (const FlavourInfo& info : kInfo)
    if (name == info.folder) return info.flavour;
  return std::nullopt;
}

std::optional<Flavour> FlavourOfBox(int width, int height) {
  for (const FlavourInfo& info : kInfo)
    if (width == info.side && height == info.side) return info.flavour;
  return std::nullopt;
}

std::string CacheRoot() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  // A relative value counts as unset and falls through to HOME.
  if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/thumbnails";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/thumbnails";
  return {};
}

std::string FileUri(const std::string& absolutePath) {
  const GlibCalls* glib = LoadGlibCalls();
  if (glib == nullptr) return {};
  const GCharPtr uri(glib->filenameToUri(absolutePath.c_str(), nullptr, nullptr));
  return uri ? std::string(uri.get()) : std::string();
}

std::string EntryName(const std::string& uri) {
  const GlibCalls* glib = LoadGlibCalls();
  if (glib == nullptr) return {};
  const GCharPtr digest(glib->checksumForString(G_CHECKSUM_MD5, uri.c_str(), static_cast<gssize>(uri.size())));
  return digest ? std::string(digest.get()) + ".png" : std::string();
}

std::string EntryPath(const std::string& root, Flavour flavour, const std::string& name) {
  return root + "/" + FlavourFolder(flavour) + "/" + name;
}

std::string FailFolderName() { return std::string("fail/glimmerpane-") + kVersion; }

std::string FailFolder(const std::string& root) { return root + "/" + FailFolderName(); }

std::string FailEntryPath(const std::string& root, const std::string& name) { return FailFolder(root) + "/" + name; }

const std::string& SoftwareName() {
  static const std::string name = std::string("Glimmerpane ") + kVersion;
  return name;
}

bool IsInsideCache(const std::string& path, const std::string& root) {
  const std::string file = Resolved(path);
  const std::string folder = Resolved(root);
  if (file.empty() || folder.empty()) return false;
  // The size test excludes the root itself and keeps the index in range. The slash test stops a
  // sibling from matching on its prefix: /c/thumbnails-old/a is not inside /c/thumbnails.
  return file.size() > folder.size() && file.compare(0, folder.size(), folder) == 0 && file[folder.size()] == '/';
}

}  // namespace gp::thumbcache
