#include "service/host/WorkerHygiene.h"

#include <fcntl.h>
#include <linux/keyctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace gp::thumbhost {
namespace {

bool KeptVariable(const char* entry) {
  static constexpr const char* kPrefixes[] = {"LC_", "FONTCONFIG_", "FC_", "GLIMMERPANE_"};
  static constexpr const char* kNames[] = {"LANG",          "LANGUAGE",     "LD_PRELOAD",   "ASAN_OPTIONS",
                                           "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS", "MSAN_OPTIONS"};
  const char* equals = std::strchr(entry, '=');
  if (equals == nullptr) return false;
  const std::string_view name(entry, static_cast<std::size_t>(equals - entry));
  for (const char* prefix : kPrefixes) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return std::find(std::begin(kNames), std::end(kNames), name) != std::end(kNames);
}

}  // namespace

bool LeaveCallersSession(bool keepStderr) {
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;
  for (int fd = 0; fd <= (keepStderr ? 1 : 2); ++fd) {
    if (::dup2(devNull, fd) != fd) return false;
  }
  if (devNull > 2) ::close(devNull);
  // Already a group leader only if forked oddly; a new session is then still refused, so check.
  if (::setsid() < 0 && ::getsid(0) != ::getpid()) return false;
  // A session keyring of its own, with no name: the caller's keys are out of reach.
  return ::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, nullptr) >= 0;
}

void KeepDecoderEnvironment() {
  std::vector<std::string> kept;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (KeptVariable(*entry)) kept.emplace_back(*entry);
  }
  ::clearenv();
  for (const std::string& entry : kept) {
    const std::size_t equals = entry.find('=');
    ::setenv(entry.substr(0, equals).c_str(), entry.c_str() + equals + 1, 1);
  }
  // GIO loads none of its modules (gvfs, dconf, volume monitors: ways out to D-Bus and daemons a
  // decoder must not reach; librsvg reads local files through GIO's own local VFS), and an SVG
  // request no longer pays for loading them. The folder is one procfs never holds.
  ::setenv("GIO_MODULE_DIR", kNoGioModuleFolder, 1);
}

void CloseAllBut(const std::vector<int>& keep) {
  std::vector<int> kept;
  for (const int fd : keep) {
    if (fd > 2) kept.push_back(fd);
  }
  std::sort(kept.begin(), kept.end());
  unsigned from = 3;
  for (const int fd : kept) {
    if (static_cast<unsigned>(fd) > from) ::close_range(from, static_cast<unsigned>(fd) - 1, 0);
    from = std::max(from, static_cast<unsigned>(fd) + 1);
  }
  ::close_range(from, ~0U, 0);
}

}  // namespace gp::thumbhost
