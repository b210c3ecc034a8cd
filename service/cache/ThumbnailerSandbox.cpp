#include "service/cache/ThumbnailerSandbox.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace gp::thumbcache {
namespace {

constexpr const char* kBwrapCandidates[] = {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"};

// A thumbnailer runs programs of its own (a shell script, a helper), so this is the list GNOME
// refuses rather than an allow-list: what reaches other processes, the kernel's keyring, the
// terminal, the mounts and namespaces, persistent IPC, or changes the metadata of files.
constexpr const char* kRefused[] = {
    "ptrace",
    "process_vm_readv",
    "process_vm_writev",
    "pidfd_getfd",
    "keyctl",
    "add_key",
    "request_key",
    "mount",
    "umount2",
    "pivot_root",
    "chroot",
    "move_mount",
    "open_tree",
    "fsopen",
    "fsmount",
    "fsconfig",
    "fspick",
    "mount_setattr",
    "unshare",
    "setns",
    "bpf",
    "perf_event_open",
    "userfaultfd",
    "kexec_load",
    "kexec_file_load",
    "init_module",
    "finit_module",
    "delete_module",
    "iopl",
    "ioperm",
    "syslog",
    "acct",
    "quotactl",
    "personality",
    "uselib",
    "open_by_handle_at",
    "name_to_handle_at",
    "shmget",
    "shmat",
    "msgget",
    "msgsnd",
    "semget",
    "semop",
    "chmod",
    "fchmod",
    "fchmodat",
    "fchmodat2",
    "chown",
    "fchown",
    "lchown",
    "fchownat",
    "utime",
    "utimes",
    "futimesat",
    "utimensat",
    "setxattr",
    "lsetxattr",
    "fsetxattr",
    "removexattr",
    "lremovexattr",
    "fremovexattr",
    "truncate",
    "inotify_init",
    "inotify_init1",
    "fanotify_init",
    "io_uring_setup",
    "sethostname",
    "setdomainname",
    "settimeofday",
    "clock_settime",
    "adjtimex",
};

// An argument comparison, made without libseccomp's SCMP_A* macros (C99 compound literals).
scmp_arg_cmp Arg(unsigned argument, scmp_compare op, scmp_datum_t a, scmp_datum_t b) {
  scmp_arg_cmp comparison{};
  comparison.arg = argument;
  comparison.op = op;
  comparison.datum_a = a;
  comparison.datum_b = b;
  return comparison;
}

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};

UniqueFd CompileThumbnailerFilter() {
  const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return {};
  for (const char* name : kRefused) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number != __NR_SCMP_ERROR && seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), number, 0) != 0) return {};
  }
  // Typing into the caller's terminal, and the console's own requests.
  for (const unsigned long request : {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
    const scmp_arg_cmp isRequest = Arg(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, request);
    if (seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1, &isRequest) != 0) return {};
  }
  // No new user namespace (bwrap --disable-userns says so too).
  const scmp_arg_cmp newUser = Arg(0, SCMP_CMP_MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER);
  if (seccomp_rule_add_array(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(clone), 1, &newUser) != 0) return {};
  if (seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0) return {};
  UniqueFd exported(::memfd_create("thumbnailer-filter", 0));
  if (!exported || seccomp_export_bpf(filter.get(), exported.get()) != 0) return {};
  if (::lseek(exported.get(), 0, SEEK_SET) != 0) return {};
  return exported;
}

// Larger inputs that root's thumbnailer could not reach are not copied into its sandbox.
constexpr off_t kMaxCopiedBytes = off_t{256} << 20;

// Readable by any user along its whole path: an unprivileged uid reaches it.
bool WorldReadable(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || (info.st_mode & S_IROTH) == 0) return false;
  for (std::string folder = path; folder.find('/') != std::string::npos && folder != "/";) {
    folder = folder.substr(0, folder.rfind('/'));
    if (folder.empty()) break;
    if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
  }
  return true;
}

std::string Bwrap() {
  for (const char* candidate : kBwrapCandidates) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

}  // namespace

bool UnconfinedAllowed() {
  const char* set = std::getenv("GLIMMERPANE_ALLOW_UNCONFINED");
  return set != nullptr && std::strcmp(set, "1") == 0;
}

void SayRefused(const char* why) {
  std::fprintf(stderr,
               "glimmerpane: installed thumbnailer not run: %s; GLIMMERPANE_ALLOW_UNCONFINED=1 runs it unconfined\n",
               why);
}

ConfinedCommand ConfineThumbnailer(const std::string& thumbnailer, const std::vector<std::string>& thumbnailerArgv,
                                   const std::string& input, const std::string& outputFolder, bool dropsRoot) {
  ConfinedCommand command;
  const std::string bwrap = Bwrap();
  if (bwrap.empty()) return command;
  command.filter = CompileThumbnailerFilter();
  // Root's thumbnailer runs as an unprivileged uid: an input that uid cannot reach is copied in
  // (bwrap --file) rather than bound, when it is not too large for that.
  const bool copied = dropsRoot && !WorldReadable(input);
  struct stat info {};
  if (copied && (::stat(input.c_str(), &info) != 0 || info.st_size > kMaxCopiedBytes)) return command;
  command.input = UniqueFd(::open(input.c_str(), (copied ? O_RDONLY : O_PATH) | O_CLOEXEC));
  int started[2];
  if (!command.filter || !command.input || ::pipe2(started, O_CLOEXEC) != 0) return command;
  command.started = UniqueFd(started[0]);
  command.startedWrite = started[1];
  // Descriptors 3 to 5 in the child (see RunThumbnailer): filter, started, input.
  std::vector<std::string>& a = command.argv;
  a = {bwrap,
       "--unshare-user",
       "--unshare-pid",
       "--unshare-ipc",
       "--unshare-net",
       "--unshare-uts",
       "--unshare-cgroup-try",
       "--disable-userns",
       "--die-with-parent",
       "--new-session",
       "--cap-drop",
       "ALL",
       "--clearenv"};
  for (const char* variable : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE"}) {
    if (const char* value = std::getenv(variable)) a.insert(a.end(), {"--setenv", variable, value});
  }
  a.insert(a.end(),
           {"--setenv", "PATH", "/usr/bin:/bin", "--setenv", "HOME", outputFolder, "--ro-bind", "/usr", "/usr"});
  for (const char* system : {"/lib", "/lib64", "/lib32", "/bin", "/sbin", "/etc", "/var/cache/fontconfig"})
    a.insert(a.end(), {"--ro-bind-try", system, system});
  a.insert(a.end(), {"--proc", "/proc", "--dev", "/dev", "--tmpfs", "/tmp"});
  if (copied) {
    a.insert(a.end(), {"--file", "5", input});
  } else {
    a.insert(a.end(), {"--ro-bind", input, input});
  }
  a.insert(a.end(), {"--ro-bind", thumbnailer, thumbnailer, "--bind", outputFolder, outputFolder, "--chdir",
                     outputFolder, "--seccomp", "3", "--"});
  // A shell inside says the sandbox stands (a byte on descriptor 4) and becomes the thumbnailer:
  // without that byte, bwrap could not confine and the thumbnailer never ran.
  a.insert(a.end(), {"/bin/sh", "-c", "printf x >&4 && exec 4>&- && exec \"$0\" \"$@\""});
  a.insert(a.end(), thumbnailerArgv.begin(), thumbnailerArgv.end());
  command.program = bwrap;
  return command;
}

}  // namespace gp::thumbcache
