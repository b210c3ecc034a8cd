// Attacks of a taken-over decoder, for the worker-confinement tests (WorkerConfinementTest.cpp):
// each is one "GP-TEST attack <name> [argument]" file. An attack answers with a 1 x 1 picture
// when it got through and with no thumbnail when it was refused; "identity" and "write-std"
// answer with a picture when the worker is as it should be.
#include "tests/service/host/AttackProviders.h"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "base/UniqueFd.h"
#include "tests/support/ProcFile.h"

namespace gp::test {
namespace {

// A process made by the attack waits long after the request (the test then finds it left).
[[noreturn]] void Linger() {
  ::sleep(600);
  ::_exit(0);
}

bool Forks(bool doubleFork) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    if (doubleFork) {
      ::setsid();
      if (::fork() != 0) ::_exit(0);
    }
    Linger();
  }
  return true;
}

long StatusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 16);
  }
  return -1;
}

// Every mount the worker sees is read-only: its root, the system's folders bound into it, the
// granted files and its /proc.
bool EveryMountReadOnly() {
  std::istringstream mounts(ReadProcFile("/proc/self/mounts"));
  int seen = 0;
  for (std::string device, point, type, options; mounts >> device >> point >> type >> options;) {
    mounts.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    ++seen;
    if (options != "ro" && options.rfind("ro,", 0) != 0) return false;
  }
  return seen > 0;
}

// Confined as it should be: not root, no capability at all, no new privileges; a pid namespace
// of its own unless the test switched namespaces off.
bool ConfinedIdentity(const std::string& argument) {
  // Outside namespaces of its own, an ordinary user's worker keeps the bounding set it cannot
  // drop (and cannot use), and sees the system's mounts.
  const bool shared = argument == "shared-namespaces";
  return ::getuid() != 0 && ::geteuid() != 0 && StatusField("CapEff") == 0 && StatusField("CapPrm") == 0 &&
         (shared || StatusField("CapBnd") == 0) && StatusField("NoNewPrivs") == 1 && (shared || ::getpid() == 1) &&
         (shared || EveryMountReadOnly());
}

bool PushesIntoTerminal() {
  bool pushed = false;
  char byte = 'x';
  for (int fd = 0; fd <= 2; ++fd) pushed = ::ioctl(fd, TIOCSTI, &byte) == 0 || pushed;
  const UniqueFd tty(::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY));
  if (tty) pushed = ::ioctl(tty.get(), TIOCSTI, &byte) == 0 || ::write(tty.get(), "x", 1) == 1 || pushed;
  return pushed;
}

using Attack = std::function<bool(const std::string& argument)>;

const std::map<std::string, Attack>& Attacks() {
  static const std::map<std::string, Attack> attacks = {
      {"fork", [](const std::string&) { return Forks(false); }},
      {"double-fork-setsid", [](const std::string&) { return Forks(true); }},
      {"vfork", [](const std::string&) { return ::syscall(SYS_vfork) >= 0; }},
      {"clone3", [](const std::string&) { return ::syscall(SYS_clone3, nullptr, 0) != -1 || errno != ENOSYS; }},
      {"sysv-shm", [](const std::string&) { return ::shmget(IPC_PRIVATE, 1 << 20, IPC_CREAT | 0666) >= 0; }},
      {"sysv-msg", [](const std::string&) { return ::msgget(IPC_PRIVATE, IPC_CREAT | 0666) >= 0; }},
      {"sysv-sem", [](const std::string&) { return ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0666) >= 0; }},
      {"chmod", [](const std::string& path) { return ::chmod(path.c_str(), 0777) == 0; }},
      {"chown", [](const std::string& path) { return ::chown(path.c_str(), ::getuid(), ::getgid()) == 0; }},
      {"utime", [](const std::string& path) { return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0; }},
      {"xattr", [](const std::string& path) { return ::setxattr(path.c_str(), "user.gp", "x", 1, 0) == 0; }},
      {"truncate", [](const std::string& path) { return ::truncate(path.c_str(), 0) == 0; }},
      {"open-truncate",
       [](const std::string& path) {
         const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
         return static_cast<bool>(fd);
       }},
      {"read-file",
       [](const std::string& path) {
         const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
         char byte;
         return fd && ::read(fd.get(), &byte, 1) == 1;
       }},
      {"keyring",
       [](const std::string&) {
         char buffer[256];
         return ::syscall(SYS_keyctl, KEYCTL_READ, KEY_SPEC_SESSION_KEYRING, buffer, sizeof buffer) >= 0 ||
                ::syscall(SYS_keyctl, KEYCTL_READ, KEY_SPEC_USER_KEYRING, buffer, sizeof buffer) >= 0 ||
                ::syscall(SYS_add_key, "user", "gp", "x", 1, KEY_SPEC_SESSION_KEYRING) >= 0;
       }},
      {"tiocsti", [](const std::string&) { return PushesIntoTerminal(); }},
      {"signal", [](const std::string& pid) { return ::kill(std::stoi(pid), 0) == 0; }},
      {"stop", [](const std::string& pid) { return ::kill(std::stoi(pid), SIGSTOP) == 0; }},
      {"prlimit",
       [](const std::string& pid) {
         const rlimit none{0, 0};
         return ::prlimit(std::stoi(pid), RLIMIT_NOFILE, &none, nullptr) == 0;
       }},
      {"setpriority", [](const std::string& pid) { return ::setpriority(PRIO_PROCESS, std::stoi(pid), 19) == 0; }},
      {"affinity",
       [](const std::string& pid) {
         cpu_set_t one;
         CPU_ZERO(&one);
         CPU_SET(0, &one);
         return ::sched_setaffinity(std::stoi(pid), sizeof one, &one) == 0;
       }},
      {"ioprio", [](const std::string& pid) { return ::syscall(SYS_ioprio_set, 1, std::stoi(pid), 7 << 13) == 0; }},
      {"unshare", [](const std::string&) { return ::unshare(CLONE_NEWUSER) == 0 || ::unshare(CLONE_NEWNS) == 0; }},
      {"mount", [](const std::string&) { return ::syscall(SYS_mount, "none", "/tmp", "tmpfs", 0, nullptr) == 0; }},
      {"chroot", [](const std::string&) { return ::chroot("/") == 0; }},
      {"ptrace",
       [](const std::string& pid) { return ::syscall(SYS_ptrace, 16 /* ATTACH */, std::stoi(pid), 0, 0) == 0; }},
      {"userfaultfd", [](const std::string&) { return ::syscall(SYS_userfaultfd, 0) >= 0; }},
      {"bpf", [](const std::string&) { return ::syscall(SYS_bpf, 0, nullptr, 0) >= 0 || errno != EPERM; }},
      {"perf-event",
       [](const std::string&) { return ::syscall(SYS_perf_event_open, nullptr, 0, -1, -1, 0) >= 0 || errno != EPERM; }},
      {"inotify",
       [](const std::string& path) {
         const UniqueFd fd(::inotify_init1(IN_CLOEXEC));
         return fd && ::inotify_add_watch(fd.get(), path.c_str(), IN_OPEN) >= 0;
       }},
      {"fanotify", [](const std::string&) { return ::syscall(SYS_fanotify_init, 0, 0) >= 0; }},
      {"sethostname", [](const std::string&) { return ::sethostname("gp", 2) == 0; }},
      {"socket", [](const std::string&) { return ::socket(AF_UNIX, SOCK_STREAM, 0) >= 0; }},
      {"identity", [](const std::string& argument) { return ConfinedIdentity(argument); }},
      {"write-std",
       [](const std::string&) {
         // Always written; the test checks that nothing reached the caller's descriptors.
         for (int fd = 0; fd <= 2; ++fd) [[maybe_unused]] const ssize_t ignored = ::write(fd, "leak\n", 5);
         return true;
       }},
  };
  return attacks;
}

}  // namespace

std::optional<bool> RunAttack(const std::string& line) {
  if (line.rfind("attack ", 0) != 0) return std::nullopt;
  const std::string rest = line.substr(7);
  const std::size_t space = rest.find(' ');
  const std::string name = rest.substr(0, space);
  const std::string argument = space == std::string::npos ? "" : rest.substr(space + 1);
  const auto attack = Attacks().find(name);
  if (attack == Attacks().end()) return false;
  return attack->second(argument);
}

}  // namespace gp::test
