/*
 * Opens cache folders and replaces entries through directory descriptors. A writer gets a
 * temporary file from CreateAside, fills it and hands it to FinishAside, which renames it over the
 * final name or removes it. A reader therefore finds the old entry or the finished new one.
 */
#include "service/cache/CacheFolders.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace gp::thumbcache {
namespace {

// The root and the folders above it are the user's: made as mkdir -p would, following links.
bool MakeRoot(const std::string& root) {
  // For "/a/b" the passes make "/a", then "/a/b": the last search finds no slash, so substr takes
  // the whole path.
  for (std::size_t at = 1; at != std::string::npos;) {
    at = root.find('/', at + 1);
    const std::string part = root.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

}  // namespace

UniqueFd OpenCacheFolder(const std::string& root, std::string_view relative, bool create) {
  if (root.empty() || root[0] != '/') {
    errno = ENOENT;
    return UniqueFd();
  }
  if (create && !MakeRoot(root)) return UniqueFd();
  UniqueFd folder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  // Each part is opened relative to the folder before it, and a failed open ends the loop with an
  // empty descriptor. Empty parts, as in "a//b", are skipped.
  while (folder && !relative.empty()) {
    const std::size_t slash = relative.find('/');
    const std::string part(relative.substr(0, slash));
    relative = slash == std::string_view::npos ? std::string_view() : relative.substr(slash + 1);
    if (part.empty()) continue;
    if (create && ::mkdirat(folder.get(), part.c_str(), 0700) != 0 && errno != EEXIST) return UniqueFd();
    // O_NOFOLLOW with O_DIRECTORY refuses a link (ELOOP or ENOTDIR) instead of entering it.
    folder.Reset(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// A link as the last part is refused, and O_NONBLOCK keeps a FIFO from stalling the open.
UniqueFd OpenEntry(int folder, const std::string& name) {
  return UniqueFd(::openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
}

UniqueFd CreateAside(int folder, const std::string& name, std::string& asideName) {
  // Only a name already taken is tried again, with new random bytes; another error returns at
  // once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return UniqueFd();
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                  random[4], random[5]);
    asideName = "." + name + "." + suffix;
    UniqueFd fd(::openat(folder, asideName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

int FinishAside(int folder, UniqueFd fd, const std::string& asideName, const std::string& name, bool written) {
  // A full disk often shows only at close (or in the write the encoder made): keep the first errno.
  int error = 0;
  // The caller's errno must still be that of the failed write; EIO stands in for zero, so failure
  // never returns 0.
  if (!written) error = errno != 0 ? errno : EIO;
  if (error == 0 && ::fchmod(fd.get(), 0600) != 0) error = errno;
  if (::close(fd.Release()) != 0 && error == 0) error = errno;
  // Renaming comes after close, so an error reported there leaves the old entry in place.
  if (error == 0 && ::renameat(folder, asideName.c_str(), folder, name.c_str()) != 0) error = errno;
  if (error != 0) ::unlinkat(folder, asideName.c_str(), 0);
  return error;
}

}  // namespace gp::thumbcache
