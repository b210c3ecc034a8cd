#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "base/UniqueFd.h"
#include "service/host/SyscallPolicyBuild.h"

namespace gp::thumbhost {
namespace {

// Calls allowed with any arguments, by group. Reads of files stay bounded by the mount
// namespace and Landlock; writes by RLIMIT_FSIZE 0, the read-only mounts and Landlock.
// Measured over the test files and fuzz corpora of every family (scripts/measure-worker-syscalls.sh).
constexpr const char* kAllowed[] = {
    // memory: the allocators, the sanitizers' shadow, mapped modules and the answer's mapping
    "brk",
    "mmap",
    "munmap",
    "mremap",
    "mprotect",
    "madvise",
    "msync",
    "mincore",
    "mlock",
    "munlock",
    "get_mempolicy",
    "set_mempolicy",
    // descriptors the worker holds or opens for reading (fonts, configuration, its own /proc)
    "read",
    "pread64",
    "readv",
    "preadv",
    "preadv2",
    "write",
    "pwrite64",
    "writev",
    "pwritev",
    "pwritev2",
    "lseek",
    "close",
    "close_range",
    "dup",
    "dup2",
    "dup3",
    "fcntl",
    "flock",
    "fadvise64",
    "readahead",
    "ftruncate",
    "fstat",
    "newfstatat",
    "stat",
    "lstat",
    "statx",
    "fstatfs",
    "statfs",
    "open",
    "openat",
    "access",
    "faccessat",
    "faccessat2",
    "readlink",
    "readlinkat",
    "getdents",
    "getdents64",
    "getcwd",
    "chdir",
    "fchdir",
    "memfd_create",
    "pipe",
    "pipe2",
    "eventfd",
    "eventfd2",
    // the answer: on the reply socket the worker was given (no socket can be made or reached)
    "sendmsg",
    "recvmsg",
    "sendto",
    "recvfrom",
    "shutdown",
    "getsockopt",
    "getsockname",
    // threads (clone itself is checked below) and their synchronisation
    "futex",
    "futex_waitv",
    "set_robust_list",
    "get_robust_list",
    "rseq",
    "set_tid_address",
    "gettid",
    "sched_yield",
    "sched_getaffinity",
    "sched_getparam",
    "sched_getscheduler",
    "sched_get_priority_max",
    "sched_get_priority_min",
    "sched_getattr",
    "membarrier",
    // time, randomness, waiting
    "clock_gettime",
    "clock_getres",
    "gettimeofday",
    "time",
    "nanosleep",
    "clock_nanosleep",
    "getrandom",
    "poll",
    "ppoll",
    "select",
    "pselect6",
    "epoll_create",
    "epoll_create1",
    "epoll_ctl",
    "epoll_wait",
    "epoll_pwait",
    "epoll_pwait2",
    "timerfd_create",
    "timerfd_settime",
    "timerfd_gettime",
    "restart_syscall",
    // signals within the worker and its end
    "rt_sigaction",
    "rt_sigprocmask",
    "rt_sigreturn",
    "rt_sigpending",
    "rt_sigtimedwait",
    "rt_sigsuspend",
    "sigaltstack",
    "exit",
    "exit_group",
    // what the process may know of itself
    "getpid",
    "getppid",
    "getuid",
    "geteuid",
    "getgid",
    "getegid",
    "getgroups",
    "getresuid",
    "getresgid",
    "getpgrp",
    "getpgid",
    "getsid",
    "uname",
    "sysinfo",
    "getrlimit",
    "getrusage",
    "times",
    "getpriority",
    "ioprio_get",
    "arch_prctl",
    "capget",
};

// prctl options decoders and the sanitizers use; none reaches another process (PR_SET_PTRACER
// would let one trace the worker, PR_SET_MM rewrite its memory map's description).
constexpr int kAllowedPrctl[] = {PR_GET_DUMPABLE,   PR_SET_NAME,        PR_GET_NAME,     PR_GET_NO_NEW_PRIVS,
                                 PR_GET_SECCOMP,    PR_GET_PDEATHSIG,   PR_CAPBSET_READ, PR_GET_TIMERSLACK,
                                 PR_SET_TIMERSLACK, PR_GET_THP_DISABLE, 0x53564d41 /* PR_SET_VMA */};

// ioctls a decoder makes on its own descriptors: whether one is a terminal (stdio's buffering;
// there is none: 0-2 are /dev/null), bytes waiting, blocking and close-on-exec. Never TIOCSTI or
// TIOCLINUX.
constexpr unsigned long kAllowedIoctls[] = {TCGETS, FIONREAD, FIONBIO, FIOCLEX, FIONCLEX};

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};

bool Allow(scmp_filter_ctx filter, const char* name) {
  const int number = seccomp_syscall_resolve_name(name);
  return number == __NR_SCMP_ERROR || seccomp_rule_add(filter, SCMP_ACT_ALLOW, number, 0) == 0;
}

// An argument comparison, made without libseccomp's SCMP_A* macros (C99 compound literals).
scmp_arg_cmp Arg(unsigned argument, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  scmp_arg_cmp comparison{};
  comparison.arg = argument;
  comparison.op = op;
  comparison.datum_a = a;
  comparison.datum_b = b;
  return comparison;
}

bool AllowWhen(scmp_filter_ctx filter, const char* name, std::initializer_list<scmp_arg_cmp> comparisons) {
  const int number = seccomp_syscall_resolve_name(name);
  return number == __NR_SCMP_ERROR ||
         seccomp_rule_add_array(filter, SCMP_ACT_ALLOW, number, static_cast<unsigned>(comparisons.size()),
                                comparisons.begin()) == 0;
}

// Calls that name a process are allowed on the worker itself only: 0 or its own pid (1 in its
// pid namespace). Lowering another process's limits, priority or CPUs hurts it without a signal.
bool AllowOnSelf(scmp_filter_ctx filter, const char* name, unsigned argument, pid_t ownPid) {
  for (const scmp_datum_t pid : {scmp_datum_t{0}, static_cast<scmp_datum_t>(ownPid)}) {
    if (!AllowWhen(filter, name, {Arg(argument, SCMP_CMP_EQ, pid)})) return false;
  }
  return true;
}

bool AddRules(scmp_filter_ctx filter, pid_t ownPid) {
  for (const char* name : kAllowed) {
    if (!Allow(filter, name)) return false;
  }
  // Threads only: a new process (fork, vfork, clone without CLONE_THREAD) could outlive the
  // request's clean-up or escape the limits; clone3 hides its flags in memory, so it is ENOSYS.
  if (!AllowWhen(filter, "clone", {Arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)})) return false;
  if (seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0) != 0) return false;
  // Signals to the worker itself: raise and abort (tgkill), kill(0 or self).
  if (!AllowOnSelf(filter, "kill", 0, ownPid) || !AllowOnSelf(filter, "tgkill", 0, ownPid)) return false;
  if (!AllowOnSelf(filter, "prlimit64", 0, ownPid) || !AllowOnSelf(filter, "sched_setaffinity", 0, ownPid))
    return false;
  if (!AllowWhen(filter, "setrlimit", {})) return false;  // the caller's own limits by definition
  if (!AllowWhen(filter, "setpriority", {Arg(0, SCMP_CMP_EQ, PRIO_PROCESS), Arg(1, SCMP_CMP_EQ, 0)}) ||
      !AllowWhen(filter, "setpriority",
                 {Arg(0, SCMP_CMP_EQ, PRIO_PROCESS), Arg(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(ownPid))}))
    return false;
  constexpr scmp_datum_t kIoprioWhoProcess = 1;
  if (!AllowWhen(filter, "ioprio_set", {Arg(0, SCMP_CMP_EQ, kIoprioWhoProcess), Arg(1, SCMP_CMP_EQ, 0)}) ||
      !AllowWhen(filter, "ioprio_set",
                 {Arg(0, SCMP_CMP_EQ, kIoprioWhoProcess), Arg(1, SCMP_CMP_EQ, static_cast<scmp_datum_t>(ownPid))}))
    return false;
  for (const int option : kAllowedPrctl) {
    if (!AllowWhen(filter, "prctl", {Arg(0, SCMP_CMP_EQ, static_cast<scmp_datum_t>(option))})) return false;
  }
  for (const unsigned long request : kAllowedIoctls) {
    // Only the low 32 bits: the kernel reads the request as an unsigned int.
    if (!AllowWhen(filter, "ioctl", {Arg(1, SCMP_CMP_MASKED_EQ, 0xFFFFFFFFu, static_cast<scmp_datum_t>(request))}))
      return false;
  }
  // Other ioctls meet the default refusal: an unconditional rule here would override the
  // allowed requests above (libseccomp's rule for a call without comparisons wins).
  return true;
}

}  // namespace

// libseccomp lays the allowed calls out as a binary tree: the kernel, when it loads a filter,
// runs it for every system call number to cache the calls always allowed, and a chain of about
// 160 tests made that cost 0.86 ms per worker (0.24 ms as a tree); each call checked later walks
// the tree too.
std::vector<std::uint8_t> BuildSyscallPolicy(pid_t ownPid, bool logOnly) {
  const std::unique_ptr<void, FilterRelease> filter(seccomp_init(logOnly ? SCMP_ACT_LOG : SCMP_ACT_ERRNO(EPERM)));
  if (!filter || !AddRules(filter.get(), ownPid)) return {};
  if (seccomp_attr_set(filter.get(), SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0) return {};
  // Other architectures' system calls (32-bit entry points) kill the worker: libseccomp's default.
  const UniqueFd exported(::memfd_create("seccomp-filter", MFD_CLOEXEC));
  if (!exported || seccomp_export_bpf(filter.get(), exported.get()) != 0) return {};
  const off_t size = ::lseek(exported.get(), 0, SEEK_CUR);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) return {};
  std::vector<std::uint8_t> program(static_cast<std::size_t>(size));
  if (::pread(exported.get(), program.data(), program.size(), 0) != size) return {};
  return program;
}

}  // namespace gp::thumbhost
