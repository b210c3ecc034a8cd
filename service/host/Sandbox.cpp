#include "service/host/Sandbox.h"

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/Trace.h"
#include "base/UniqueFd.h"
#include "service/host/HostLimits.h"
#include "service/host/SanitizerBuild.h"

namespace gp::thumbhost {
namespace {

// Landlock's interface, declared here because older kernel headers lack parts of it.
struct LandlockRulesetAttr {
  std::uint64_t handledAccessFs;
  std::uint64_t handledAccessNet;  // ABI 4
  std::uint64_t scoped;            // ABI 6
};
struct __attribute__((packed)) LandlockPathBeneath {
  std::uint64_t allowedAccess;
  std::int32_t parentFd;
};
constexpr long kSysCreateRuleset = 444;  // the same number on every architecture
constexpr long kSysAddRule = 445;
constexpr long kSysRestrictSelf = 446;
constexpr unsigned kCreateRulesetVersion = 1;
constexpr int kRulePathBeneath = 1;
constexpr std::uint64_t kAccessReadFile = 1u << 2;
constexpr std::uint64_t kAccessReadDir = 1u << 3;
constexpr std::uint64_t kNetBindTcp = 1u << 0;
constexpr std::uint64_t kNetConnectTcp = 1u << 1;
constexpr std::uint64_t kScopeAbstractUnixSocket = 1u << 0;
constexpr std::uint64_t kScopeSignal = 1u << 1;

// Every file-system right the ABI knows is handled, so whatever no rule grants is refused:
// writing, making, removing, renaming across folders (2), truncating (3), device ioctls (5).
std::uint64_t HandledFileSystemAccess(int abi) {
  const int rights = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
  return (std::uint64_t{1} << rights) - 1;
}

// Folders a decoder legitimately reads: the system's libraries, fonts and configuration, and
// the user's font configuration and caches.
std::vector<std::string> ReadableSystemPaths() {
  std::vector<std::string> paths = {
      "/usr",       "/lib",      "/lib64",      "/etc", "/var/cache/fontconfig", "/sys/devices/system/cpu",
      "/proc/self", "/dev/null", "/dev/urandom"};
  const auto fromEnvironment = [](const char* variable, const char* fallbackBelowHome) -> std::string {
    if (const char* set = std::getenv(variable); set != nullptr && set[0] == '/') return set;
    const char* home = std::getenv("HOME");
    return home != nullptr && home[0] == '/' ? std::string(home) + fallbackBelowHome : std::string();
  };
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
    paths.push_back(std::string(home) + "/.fonts");
  for (const auto& [variable, fallback, below] : {std::tuple{"XDG_DATA_HOME", "/.local/share", "/fonts"},
                                                  std::tuple{"XDG_CONFIG_HOME", "/.config", "/fontconfig"},
                                                  std::tuple{"XDG_CACHE_HOME", "/.cache", "/fontconfig"}}) {
    const std::string base = fromEnvironment(variable, fallback);
    if (!base.empty()) paths.push_back(base + below);
  }
  // The host's own folder and the provider modules beside it, loaded on first use.
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  if (!ignored) {
    paths.push_back(self.parent_path().string());
    paths.push_back((self.parent_path().parent_path() / "lib").string());
  }
  return paths;
}

bool AddReadRule(int ruleset, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  LandlockPathBeneath rule{S_ISDIR(info.st_mode) ? kAccessReadFile | kAccessReadDir : kAccessReadFile, fd};
  return ::syscall(kSysAddRule, ruleset, kRulePathBeneath, &rule, 0) == 0;
}

UniqueFd SystemFileRules(int abi, const std::vector<std::string>& readablePaths) {
  LandlockRulesetAttr attr{HandledFileSystemAccess(abi), abi >= 4 ? kNetBindTcp | kNetConnectTcp : 0,
                           abi >= 6 ? kScopeAbstractUnixSocket | kScopeSignal : 0};
  const std::size_t size = abi >= 6 ? sizeof attr : abi >= 4 ? 2 * sizeof(std::uint64_t) : sizeof(std::uint64_t);
  UniqueFd ruleset(static_cast<int>(::syscall(kSysCreateRuleset, &attr, size, 0)));
  if (!ruleset) return {};
  for (const std::string& path : readablePaths) {
    const UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd && !AddReadRule(ruleset.get(), fd.get())) return {};
  }
  return ruleset;
}

bool RestrictFileSystem(int rulesFd, int folderFd) {
  if (rulesFd < 0) return false;
  // The input's folder: an SVG may reference images beside it.
  if (folderFd >= 0 && !AddReadRule(rulesFd, folderFd)) return false;
  return ::syscall(kSysRestrictSelf, rulesFd, 0) == 0;
}

struct FilterRelease {
  void operator()(void* filter) const { seccomp_release(filter); }
};

// The filter is built with libseccomp once and exported as BPF: loading that program is one
// system call, where building it anew would cost every worker a fraction of a millisecond.
std::vector<std::uint8_t> CompileFilter() {
  const std::unique_ptr<void, FilterRelease> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) return {};
  // io_uring can create sockets and open files without the system calls the filter sees.
  for (const char* name : {"socket", "socketpair", "execve", "execveat", "ptrace", "process_vm_readv",
                           "process_vm_writev", "io_uring_setup"}) {
    const int number = seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) continue;
    if (seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), number, 0) != 0) return {};
  }
  // Other architectures' system calls (32-bit entry points) kill the worker: libseccomp's default.
  const UniqueFd exported(::memfd_create("seccomp-filter", MFD_CLOEXEC));
  if (!exported || seccomp_export_bpf(filter.get(), exported.get()) != 0) return {};
  const off_t size = ::lseek(exported.get(), 0, SEEK_CUR);
  if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0) return {};
  std::vector<std::uint8_t> program(static_cast<std::size_t>(size));
  if (::pread(exported.get(), program.data(), program.size(), 0) != size) return {};
  return program;
}

bool LoadFilter(const std::vector<std::uint8_t>& compiled) {
  if (compiled.empty()) return false;
  std::vector<sock_filter> instructions(compiled.size() / sizeof(sock_filter));
  std::memcpy(instructions.data(), compiled.data(), compiled.size());
  const sock_fprog program{static_cast<unsigned short>(instructions.size()), instructions.data()};
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool WriteSmallFile(const char* path, const std::string& text) {
  const UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  return fd && ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A network namespace of its own has no interfaces but loopback, down: nothing to reach even if a
// socket were made. Unprivileged processes need a user namespace to get one; the identity map
// keeps every file's owner as it was.
bool EnterOwnNetwork() {
  if (::unshare(CLONE_NEWNET) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) return false;
  WriteSmallFile("/proc/self/setgroups", "deny");
  WriteSmallFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1");
  WriteSmallFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1");
  return true;
}

void SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

}  // namespace

void Trace(const char* what) {
  static const bool enabled = TraceEnabled();
  if (enabled) std::fprintf(stderr, "glimmerpane-thumbhost: %s\n", what);
}

SandboxSupport PrepareHost() {
  SandboxSupport support;
  const long abi = ::syscall(kSysCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  support.landlockAbi = abi > 0 ? static_cast<int>(abi) : 0;
  if (support.landlockAbi == 0) Trace("Landlock is not available in this kernel: file-system rules skipped");
  support.seccomp = ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
  if (!support.seccomp) Trace("seccomp is not available in this kernel: system-call filter skipped");
  if (support.seccomp) support.compiledFilter = CompileFilter();
  support.readablePaths = ReadableSystemPaths();
  support.ownNetwork = EnterOwnNetwork();
  if (!support.ownNetwork) Trace("no network namespace of its own allowed here: network isolation skipped");
  if (kAddressSanitizerBuild)
    Trace("built with AddressSanitizer: address-space limit skipped, the shell watches resident memory instead");
  return support;
}

void LimitWorker(std::uint64_t memoryBytes) {
  if (!kAddressSanitizerBuild) SetLimit(RLIMIT_AS, static_cast<rlim_t>(memoryBytes));
  rlimit cpu{static_cast<rlim_t>(kWorkerCpuSeconds), static_cast<rlim_t>(kWorkerCpuSeconds + 1)};
  ::setrlimit(RLIMIT_CPU, &cpu);
  SetLimit(RLIMIT_CORE, 0);
  // A write to a file fails instead of killing the worker; the answer goes through a mapping.
  std::signal(SIGXFSZ, SIG_IGN);
  SetLimit(RLIMIT_FSIZE, 0);
  SetLimit(RLIMIT_NOFILE, kWorkerOpenFiles);
}

bool FilterWorker(const SandboxSupport& support) {
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return !support.seccomp || LoadFilter(support.compiledFilter);
}

UniqueFd PrepareFileRules(const SandboxSupport& support) {
  return support.landlockAbi == 0 ? UniqueFd() : SystemFileRules(support.landlockAbi, support.readablePaths);
}

bool ConfineWorkerFiles(const SandboxSupport& support, int rulesFd, int folderFd) {
  return support.landlockAbi == 0 || RestrictFileSystem(rulesFd, folderFd);
}

}  // namespace gp::thumbhost
