#include "service/host/Namespaces.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbhost {
namespace {

bool WriteSmallFile(const char* path, const std::string& text) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A bind mount keeps the flags the source's mount has locked (nosuid, nodev, noexec, atime ones
// in a user namespace); the read-only remount must repeat them or the kernel refuses it.
unsigned long LockedFlags(const char* path) {
  struct statvfs info {};
  if (::statvfs(path, &info) != 0) return 0;
  unsigned long flags = 0;
  if (info.f_flag & ST_NOSUID) flags |= MS_NOSUID;
  if (info.f_flag & ST_NODEV) flags |= MS_NODEV;
  if (info.f_flag & ST_NOEXEC) flags |= MS_NOEXEC;
  if (info.f_flag & ST_NOATIME) flags |= MS_NOATIME;
  if (info.f_flag & ST_NODIRATIME) flags |= MS_NODIRATIME;
  if (info.f_flag & ST_RELATIME) flags |= MS_RELATIME;
  return flags;
}

bool MakeParents(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  return !error;
}

// One source, opened before the new root hides it, bound read-only at the same path below root.
bool BindReadOnly(int source, const std::string& path, const std::string& root) {
  struct stat info {};
  if (::fstat(source, &info) != 0) return false;
  const std::string target = root + path;
  if (!MakeParents(target)) return false;
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST) return false;
  } else {
    const UniqueFd placeholder(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!placeholder) return false;
  }
  const std::string from = "/proc/self/fd/" + std::to_string(source);
  if (::mount(from.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  const unsigned long flags = MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | LockedFlags(target.c_str());
  return ::mount(nullptr, target.c_str(), nullptr, flags, nullptr) == 0;
}

bool WithinAny(const std::string& path, const std::vector<std::string>& folders) {
  return std::any_of(folders.begin(), folders.end(), [&](const std::string& folder) {
    return path == folder || (path.rfind(folder, 0) == 0 && path.size() > folder.size() && path[folder.size()] == '/');
  });
}

// On a merged-/usr system /lib, /lib64 and /bin are links into /usr: made again as links.
bool CopyLink(const std::string& path, const std::string& root) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(path, error);
  if (error) return false;
  if (!MakeParents(root + path)) return false;
  std::filesystem::create_symlink(target, root + path, error);
  return !error;
}

// The worker's end of a pipe its parent holds open while it lives; -1 outside a pid namespace.
int& ParentPipe() {
  static int fd = -1;
  return fd;
}

struct Source {
  std::string path;
  UniqueFd fd;  // empty for a symbolic link
};

// A granted file as this mount namespace reaches it: a mount can be bound only from the
// namespace's own, and the descriptor the shell opened lies in the shell's. Opened again by its
// path, and bound only if that is still the very file the shell granted.
UniqueFd SameFileHere(const GrantedFile& grant) {
  UniqueFd fd(::open(grant.path.c_str(), O_PATH | O_CLOEXEC));
  struct stat here {};
  struct stat granted {};
  if (!fd || ::fstat(fd.get(), &here) != 0 || ::fstat(grant.fd.get(), &granted) != 0 || !S_ISREG(here.st_mode) ||
      here.st_dev != granted.st_dev || here.st_ino != granted.st_ino)
    return {};
  return fd;
}

}  // namespace

void RenewParentDeathSignal(pid_t parentBefore) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have ended before the signal was asked for: the pipe's end or, without one,
  // a parent other than before tells.
  if (ParentPipe() >= 0) {
    pollfd parent{ParentPipe(), POLLIN, 0};
    if (::poll(&parent, 1, 0) != 0) ::_exit(1);
  } else if (::getppid() != parentBefore) {
    ::_exit(1);
  }
}

bool EnterWorkerNamespaces() {
  const bool root = ::geteuid() == 0;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  // Root needs no user namespace to have the others, and drops its uid instead: one made by root
  // would leave it root towards every file outside.
  const int flags =
      CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS | (root ? 0 : CLONE_NEWUSER);
  if (::unshare(flags) != 0) return false;
  if (!root) {
    // The maps of a plain user: its own ids, nothing else. A process that changed its uid
    // (setpriv, a test) is not dumpable, and its /proc files are then root's, maps included.
    const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable != 1) ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
    if (!WriteSmallFile("/proc/self/setgroups", "deny") ||
        !WriteSmallFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteSmallFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
      ::_exit(1);
    if (dumpable != 1) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  // The host reaps automatically (SIGCHLD ignored); this parent waits for its worker's status.
  ::signal(SIGCHLD, SIG_DFL);
  int alive[2];
  if (::pipe2(alive, O_CLOEXEC) != 0) ::_exit(1);
  const pid_t worker = ::fork();
  if (worker < 0) ::_exit(1);
  if (worker == 0) {
    ::close(alive[1]);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ParentPipe() = alive[0];
    RenewParentDeathSignal(0);
    return true;
  }
  // The parent holds nothing of the request, nothing at all but the pipe's end that tells the
  // worker it is alive: it waits and passes the end on.
  const auto keep = static_cast<unsigned>(alive[1]);
  if (keep > 0) ::close_range(0, keep - 1, 0);
  ::close_range(keep + 1, ~0U, 0);
  int status = 0;
  while (::waitpid(worker, &status, 0) < 0 && errno == EINTR) {}
  // The worker's end is passed on as it was: its exit status, or the same signal.
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::raise(WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

bool EnterReadOnlyRoot(const std::vector<std::string>& readablePaths, const std::vector<GrantedFile>& grants) {
  // The sources first: once the new root's tmpfs covers /tmp, a source below it is reached only
  // through its descriptor.
  std::vector<Source> sources;
  for (const std::string& path : readablePaths) {
    struct stat info {};
    if (path.empty() || path[0] != '/' || ::lstat(path.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      sources.push_back({path, UniqueFd()});
      continue;
    }
    UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC | O_NOFOLLOW));
    if (fd) sources.push_back({path, std::move(fd)});
  }
  std::vector<Source> grantedSources;
  for (const GrantedFile& grant : grants) {
    if (WithinAny(grant.path, readablePaths)) continue;  // there already
    if (UniqueFd fd = SameFileHere(grant)) grantedSources.push_back({grant.path, std::move(fd)});
  }
  // Nothing of ours propagates back to the system's mounts.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string root = "/tmp";
  if (::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") != 0) return false;
  for (const Source& source : sources) {
    const bool bound = source.fd ? BindReadOnly(source.fd.get(), source.path, root) : CopyLink(source.path, root);
    if (!bound) return false;
  }
  for (const Source& granted : grantedSources) BindReadOnly(granted.fd.get(), granted.path, root);
  for (const char* empty : {"/proc", "/tmp"}) {
    if (::mkdir((root + empty).c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  // A /proc of the worker's own pid namespace, read-only: its processes, nobody else's.
  if (::mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC | MS_RDONLY, nullptr) != 0)
    return false;
  if (::chdir(root.c_str()) != 0) return false;
  if (::syscall(SYS_pivot_root, ".", ".") != 0) return false;
  if (::umount2(".", MNT_DETACH) != 0 || ::chdir("/") != 0) return false;
  return ::mount(nullptr, "/", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

bool DropPrivileges() {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  for (int cap = 0; cap <= CAP_LAST_CAP; ++cap) {
    // An ordinary user outside a user namespace of its own may not drop them (no CAP_SETPCAP),
    // and cannot use them either: no new privileges, no programs.
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno != EINVAL && !(errno == EPERM && ::geteuid() != 0))
      return false;
  }
  ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  if (::geteuid() == 0 || ::getuid() == 0) {
    if (::setgroups(0, nullptr) != 0) return false;
    if (::setresgid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) return false;
    if (::setresuid(kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0) return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct none[2] = {};
  if (::syscall(SYS_capset, &header, none) != 0) return false;
  return ::getuid() != 0 && ::geteuid() != 0;
}

}  // namespace gp::thumbhost
