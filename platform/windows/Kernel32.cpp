/*
 * Answers the version query from one process-wide record, which a test can replace or empty; a
 * mutex keeps an answer from mixing two versions.
 */
#include "platform/windows/Kernel32.h"

#include <mutex>

namespace {

std::mutex versionLock;
std::optional<ReportedVersion> reported = ReportedVersion{};

}  // namespace

BOOL GetVersionExW(OSVERSIONINFOW* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) return FALSE;
  std::lock_guard guard(versionLock);
  if (!reported) return FALSE;
  info->dwMajorVersion = reported->major;
  info->dwMinorVersion = reported->minor;
  info->dwBuildNumber = reported->build;
  info->dwPlatformId = reported->platformId;
  // An empty string: no service pack is reported.
  info->szCSDVersion[0] = 0;
  return TRUE;
}

void SetReportedVersionForTesting(std::optional<ReportedVersion> version) {
  std::lock_guard guard(versionLock);
  reported = version;
}
