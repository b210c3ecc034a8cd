/*
 * Turns the names a document mentions into opened files, and carries them across the socket as a
 * list of paths and a matching list of descriptors. The sending side filters and opens the files,
 * then packs their paths into the request; the receiving side unpacks them and pairs each path
 * with its descriptor by position alone. Both lists must therefore stay in the same order from end
 * to end.
 */
#include "service/host/GrantedFiles.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "providers/core/Registry.h"
#include "service/host/HostProtocol.h"

namespace gp::thumbhost {
namespace {

// Beneath the folder and nowhere else: no absolute link, no "..", no /proc magic link, on the
// way to the file; and not blocking on a FIFO swapped in meanwhile.
UniqueFd OpenBeneath(int folderFd, const std::filesystem::path& relative) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, folderFd, relative.c_str(), &how, sizeof how)));
  struct stat info {};
  // Checked on the open descriptor, not on the name, so the file tested is the file granted.
  if (!fd || ::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return fd;
}

// A name starting with a dot, "." and ".." among them: where people keep their keys, tokens and
// settings (~/.ssh, ~/.gnupg, ~/.config), which no drawing of theirs draws from.
bool Hidden(const std::filesystem::path& relative) {
  return std::any_of(relative.begin(), relative.end(),
                     [](const std::filesystem::path& part) { return part.native().starts_with('.'); });
}

}  // namespace

std::string KernelNameOf(int fd) {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ignored).string();
}

std::vector<GrantedFile> GrantReferencedFiles(int fileFd, int folderFd) {
  if (fileFd < 0 || folderFd < 0) return {};
  const std::filesystem::path document = KernelNameOf(fileFd);
  const std::filesystem::path folder = KernelNameOf(folderFd);
  // A descriptor without a path, such as a pipe ("pipe:[123]"), is not absolute and ends here.
  if (!document.is_absolute() || folder.empty() || document.parent_path() != folder) return {};
  std::vector<GrantedFile> grants;
  std::size_t pathBytes = 0;
  for (const std::string& named : FilesReferencedBy(fileFd, document.string())) {
    if (grants.size() == kMaxGrantedFiles) break;
    const std::filesystem::path path = std::filesystem::path(named).lexically_normal();
    // Text only, links are left to OpenBeneath: in /home/u/art, /home/u/art/x/../a.png gives
    // a.png, while /home/u/b.png gives ../b.png, which Hidden refuses for its leading dot.
    const std::filesystem::path relative = path.lexically_relative(folder);
    if (relative.empty() || relative.is_absolute() || path == document || Hidden(relative)) continue;
    const bool known = std::any_of(grants.begin(), grants.end(), [&](const GrantedFile& g) { return g.path == path; });
    // The extra byte is the NUL that DescribeGrants writes. A path too long for the space left is
    // passed over, as a shorter one may still fit.
    if (known || pathBytes + path.native().size() + 1 > kGrantedPathBytes) continue;
    UniqueFd fd = OpenBeneath(folderFd, relative);
    if (!fd) continue;
    pathBytes += path.native().size() + 1;
    grants.push_back({path.string(), std::move(fd)});
  }
  return grants;
}

void DescribeGrants(const std::vector<GrantedFile>& grants, Request& request) {
  request.grantedFiles = 0;
  request.pathBytes = 0;
  for (const GrantedFile& grant : grants) {
    const std::size_t size = grant.path.size() + 1;
    if (request.grantedFiles == kMaxGrantedFiles || request.pathBytes + size > kGrantedPathBytes) break;
    std::memcpy(request.paths + request.pathBytes, grant.path.c_str(), size);
    request.pathBytes += static_cast<std::uint32_t>(size);
    ++request.grantedFiles;
  }
}

bool TakeGrants(const Request& request, std::vector<UniqueFd>& fds, std::vector<GrantedFile>& grants) {
  grants.clear();
  // These bounds come first because the loop below reads paths up to pathBytes and indexes fds by
  // grantedFiles.
  if (request.grantedFiles > kMaxGrantedFiles || request.pathBytes > kGrantedPathBytes ||
      fds.size() != kFirstGrantedSlot + request.grantedFiles)
    return false;
  std::size_t at = 0;
  for (std::size_t i = 0; i < request.grantedFiles; ++i) {
    const char* start = request.paths + at;
    const void* end = std::memchr(start, '\0', request.pathBytes - at);
    if (end == nullptr) return false;
    const std::string path(start, static_cast<const char*>(end));
    at += path.size() + 1;
    if (path.empty() || path[0] != '/') return false;
    grants.push_back({path, std::move(fds[kFirstGrantedSlot + i])});
  }
  // Only the file, reply and pixels slots remain, which is what the worker goes on to number and
  // take.
  fds.resize(kFirstGrantedSlot);
  // Bytes left over mean the count and the paths disagree: "/a" and "/b" with their NULs take
  // exactly 6.
  return at == request.pathBytes;
}

}  // namespace gp::thumbhost
