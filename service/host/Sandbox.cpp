#include "service/host/Sandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Trace.h"
#include "base/UniqueFd.h"
#include "service/host/HostLimits.h"
#include "service/host/Landlock.h"
#include "service/host/Namespaces.h"
#include "service/host/SanitizerBuild.h"
#include "service/host/SyscallPolicy.h"
#include "service/host/WorkerHygiene.h"

namespace gp::thumbhost {
namespace {

constexpr char kAllowUnconfinedVariable[] = "GLIMMERPANE_ALLOW_UNCONFINED";

// What this worker process has of its confinement, between PrepareWorker and ConfineForRequest.
struct WorkerState {
  UniqueFd callerStderr;  // kept aside only until the worker decides whether it may decode
  UniqueFd rules;         // the Landlock ruleset
  bool ownRoot = false;   // in its mount namespace's read-only root
};

WorkerState& State() {
  static WorkerState state;
  return state;
}

void WriteLine(int fd, const std::string& text) {
  const std::string line = text + "\n";
  [[maybe_unused]] const ssize_t ignored = ::write(fd, line.data(), line.size());
}

// Limits that tests set to see the sandbox as an older kernel or a bare container gives it, read
// only in test builds: GLIMMERPANE_TEST_SANDBOX_LIMIT, a comma-separated list of
// landlock-abi=N (at most ABI N; 2 is Debian 12's kernel), landlock=none, namespaces=none,
// seccomp=none, seccomp=log (calls outside the list are logged, not refused: measuring) and
// stderr=inherit (the worker keeps the caller's stderr, for a test that reads the loader's log).
struct TestLimits {
  int landlockAbi = 1 << 20;
  bool namespaces = true;
  bool seccomp = true;
  bool seccompLogOnly = false;
  bool keepStderr = false;  // the loader's own log (LD_DEBUG) reaches the test
};

TestLimits ReadTestLimits() {
  TestLimits limits;
#if defined(GP_SANDBOX_TEST_SWITCH)
  const char* set = std::getenv("GLIMMERPANE_TEST_SANDBOX_LIMIT");
  std::string list = set != nullptr ? set : "";
  for (std::size_t at = 0; at < list.size();) {
    const std::size_t comma = std::min(list.find(',', at), list.size());
    const std::string item = list.substr(at, comma - at);
    if (item.rfind("landlock-abi=", 0) == 0) limits.landlockAbi = std::atoi(item.c_str() + 13);
    if (item == "landlock=none") limits.landlockAbi = 0;
    if (item == "namespaces=none") limits.namespaces = false;
    if (item == "seccomp=none") limits.seccomp = false;
    if (item == "seccomp=log") limits.seccompLogOnly = true;
    if (item == "stderr=inherit") limits.keepStderr = true;
    at = comma + 1;
  }
#endif
  return limits;
}

std::filesystem::path FolderOfThisCode() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&PrepareHost), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ignored;
  return std::filesystem::canonical(info.dli_fname, ignored).parent_path();
}

// What a decoder legitimately reads: the system's libraries, fonts and configuration, the CPU
// list, four harmless devices, and our own programs and modules (loaded on first use from
// beside the shell library). Nothing of the home, nothing of /tmp.
std::vector<std::string> ReadableSystemPaths() {
  std::vector<std::string> paths = {"/usr",
                                    "/lib",
                                    "/lib64",
                                    "/lib32",
                                    "/etc",
                                    "/var/cache/fontconfig",
                                    "/sys/devices/system/cpu",
                                    "/dev/null",
                                    "/dev/zero",
                                    "/dev/urandom",
                                    "/dev/random"};
  std::error_code ignored;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ignored);
  std::vector<std::filesystem::path> own;
  if (!ignored) own = {self.parent_path(), self.parent_path().parent_path() / "lib"};
  if (const auto code = FolderOfThisCode(); !code.empty()) own.push_back(code);
  for (const auto& folder : own) {
    const std::string path = std::filesystem::weakly_canonical(folder, ignored).string();
    // Our own folders, never a folder that would hold everything (a program run from / or /tmp).
    if (path.size() > 1 && path != "/tmp" && path != "/home" &&
        std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(path);
  }
  return paths;
}

// pid 1 of a namespace ignores every signal it has no handler for, even its own raise() or
// abort(): fatal signals end it here as they would any other process.
void EndOnFatalSignals() {
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS, SIGXCPU, SIGTERM, SIGINT, SIGHUP,
                           SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction end {};
    end.sa_handler = [](int number) { ::_exit(128 + number); };
    end.sa_flags = SA_RESETHAND;
    ::sigaction(signal, &end, nullptr);
  }
}

void SetLimit(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

// Resource limits: address space (see HostLimits.h), CPU time, no core files, no file writes,
// few descriptors.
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

}  // namespace

void Trace(const char* what) {
  static const bool enabled = TraceEnabled();
  if (!enabled) return;
  // In a worker, stderr is /dev/null by now; the caller's is kept aside until it decodes.
  const int fd = State().callerStderr ? State().callerStderr.get() : STDERR_FILENO;
  WriteLine(fd, std::string("glimmerpane-thumbhost: ") + what);
}

SandboxSupport PrepareHost() {
  const TestLimits limits = ReadTestLimits();
  SandboxSupport support;
  support.landlockAbi = std::min(KernelLandlockAbi(), limits.landlockAbi);
  if (support.landlockAbi == 0) Trace("Landlock is not available: files are bounded by the mount namespace alone");
  support.seccomp = limits.seccomp && ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0;
  if (support.seccomp) support.compiledFilter = CompileSyscallPolicy(1, limits.seccompLogOnly);
  if (support.compiledFilter.empty()) Trace("no system-call filter can be loaded here");
  support.namespaces = limits.namespaces;
  support.readablePaths = ReadableSystemPaths();
  const char* allow = std::getenv(kAllowUnconfinedVariable);
  support.allowUnconfined = allow != nullptr && std::strcmp(allow, "1") == 0;
  if (kAddressSanitizerBuild)
    Trace("built with AddressSanitizer: address-space limit skipped, the shell watches resident memory instead");
  return support;
}

bool PrepareWorker(const SandboxSupport& support, const std::vector<int>& keep, std::vector<GrantedFile> grants) {
  WorkerState& state = State();
  std::vector<int> kept = keep;
  for (const GrantedFile& grant : grants) kept.push_back(grant.fd.get());
  CloseAllBut(kept);
  state.callerStderr = UniqueFd(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!LeaveCallersSession(ReadTestLimits().keepStderr)) return false;
  KeepDecoderEnvironment();
  if (support.namespaces && EnterWorkerNamespaces()) {
    state.ownRoot = EnterReadOnlyRoot(support.readablePaths, grants);
    if (!state.ownRoot) Trace("the kernel refused the worker's read-only root: files are bounded by Landlock alone");
  } else {
    Trace("no namespaces of its own allowed here: the worker shares the caller's");
  }
  if (::getpid() == 1) EndOnFatalSignals();
  const pid_t parent = ::getppid();
  if (!DropPrivileges()) {
    Trace("a worker could not drop its privileges: request refused");
    return false;
  }
  RenewParentDeathSignal(parent);
  if (support.landlockAbi > 0) {
    std::vector<std::string> readable = support.readablePaths;
    readable.emplace_back("/proc/self");
    state.rules = MakeReadOnlyRuleset(support.landlockAbi, readable);
    for (const GrantedFile& grant : grants) {
      if (state.rules && !GrantFile(state.rules.get(), grant.fd.get())) state.rules.Reset();
    }
  }
  // Bound and granted by path: the descriptors are of no more use, and the worker holds none.
  grants.clear();
  return true;
}

std::string Refusal(const SandboxSupport& support) {
  if (support.allowUnconfined) return {};
  const WorkerState& state = State();
  if (!state.ownRoot && support.landlockAbi == 0)
    return "nothing bounds a decoder's file access here (no mount namespace, no Landlock)";
  if (support.landlockAbi > 0 && !state.rules) return "the kernel refused the worker's Landlock rules";
  if (!support.seccomp || support.compiledFilter.empty()) return "no system-call filter can be loaded here (seccomp)";
  return {};
}

bool ConfineForRequest(const SandboxSupport& support, std::uint64_t memoryBytes, std::initializer_list<int> keep) {
  WorkerState& state = State();
  std::vector<int> kept(keep);
  kept.push_back(state.callerStderr.get());
  kept.push_back(state.rules.get());
  CloseAllBut(kept);
  // Outside a pid namespace of its own the worker's pid is not 1: its own pid goes into the filter.
  const TestLimits limits = ReadTestLimits();
  const std::vector<std::uint8_t> ownFilter = ::getpid() != 1 && support.seccomp
                                                  ? CompileSyscallPolicy(::getpid(), limits.seccompLogOnly)
                                                  : std::vector<std::uint8_t>();
  LimitWorker(memoryBytes);
  const std::vector<std::uint8_t>& filter = ::getpid() != 1 ? ownFilter : support.compiledFilter;
  std::string refusal = Refusal(support);
  if (state.rules && !RestrictSelf(state.rules.get()) && !support.allowUnconfined)
    refusal = "the kernel refused the worker's Landlock rules";
  state.rules.Reset();
  if (refusal.empty() && support.seccomp && !LoadSyscallPolicy(filter) && !support.allowUnconfined)
    refusal = "the kernel refused the worker's system-call filter";
  if (!refusal.empty()) {
    // One line on the caller's stderr, trace or not: the command line says why it failed.
    WriteLine(state.callerStderr.get(), std::string("glimmerpane: decoding refused: ") + refusal + "; " +
                                            kAllowUnconfinedVariable +
                                            "=1 decodes unconfined (a container with neither)");
    return false;
  }
  state.callerStderr.Reset();
  return true;
}

}  // namespace gp::thumbhost
