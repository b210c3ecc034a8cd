// The cache's folders, opened beneath its root without following a link planted inside it: the
// root itself may be a link (a cache moved to another disk), but a link in place of large/ or
// fail/glimmerpane-<version>/ would have entries written wherever it points.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace gp::thumbcache {

// The folder root/relative ("large", "fail/glimmerpane-0.1.0"), each part below root opened
// without following links; with create, missing folders are made private (0700), the root too.
// Invalid (errno set) when a part is missing, not a folder, or a link.
UniqueFd OpenCacheFolder(const std::string& root, std::string_view relative, bool create);

// An entry of that folder for reading, never through a link and never blocking on a pipe.
UniqueFd OpenEntry(int folder, const std::string& name);

// Writes name in folder as a whole: aside first, then renamed over it, so readers see the old
// entry or the new one. write fills the descriptor. 0, or the errno of what failed.
template <typename Write>
int StoreEntry(int folder, const std::string& name, Write&& write);

// The temporary name a store uses, and the final step; exposed for StoreEntry.
UniqueFd CreateAside(int folder, const std::string& name, std::string& asideName);
int FinishAside(int folder, UniqueFd fd, const std::string& asideName, const std::string& name, bool written);

template <typename Write>
int StoreEntry(int folder, const std::string& name, Write&& write) {
  std::string aside;
  UniqueFd fd = CreateAside(folder, name, aside);
  if (!fd) return errno != 0 ? errno : EIO;
  errno = 0;
  const bool written = write(fd.get());
  return FinishAside(folder, std::move(fd), aside, name, written);
}

}  // namespace gp::thumbcache
