#include "service/host/Landlock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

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
// executing, writing, making, removing (1), renaming across folders (2), truncating (3), device
// ioctls (5). Rights of later ABIs are left to those ABIs' own numbers.
std::uint64_t HandledFileSystemAccess(int abi) {
  const int rights = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
  return (std::uint64_t{1} << rights) - 1;
}

bool AddReadRule(int ruleset, int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  LandlockPathBeneath rule{S_ISDIR(info.st_mode) ? kAccessReadFile | kAccessReadDir : kAccessReadFile, fd};
  return ::syscall(kSysAddRule, ruleset, kRulePathBeneath, &rule, 0) == 0;
}

}  // namespace

int KernelLandlockAbi() {
  const long abi = ::syscall(kSysCreateRuleset, nullptr, 0, kCreateRulesetVersion);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

UniqueFd MakeReadOnlyRuleset(int abi, const std::vector<std::string>& readablePaths) {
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

bool GrantFile(int ruleset, int fileFd) {
  struct stat info {};
  return ::fstat(fileFd, &info) == 0 && S_ISREG(info.st_mode) && AddReadRule(ruleset, fileFd);
}

bool RestrictSelf(int ruleset) { return ruleset >= 0 && ::syscall(kSysRestrictSelf, ruleset, 0) == 0; }

}  // namespace gp::thumbhost
