// The version query. This platform has no Windows version of its own, so the query reports the
// generation the shell stand-in behaves like: Windows 10 (10.0, build 19045) unless a test
// tells it otherwise.
#pragma once

#include <optional>

#include "platform/windows/WinTypes.h"

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize = 0;
  DWORD dwMajorVersion = 0;
  DWORD dwMinorVersion = 0;
  DWORD dwBuildNumber = 0;
  DWORD dwPlatformId = 0;
  WCHAR szCSDVersion[128] = {};
};
static_assert(sizeof(OSVERSIONINFOW) == 276);

// Fills the record when its size field holds 276 and answers TRUE; FALSE otherwise.
BOOL GetVersionExW(OSVERSIONINFOW* info);

// For tests: the version the query reports from now on, or std::nullopt to make it fail.
struct ReportedVersion {
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD major = 10;
  DWORD minor = 0;
  DWORD build = 19045;
};
void SetReportedVersionForTesting(std::optional<ReportedVersion> version);
