/*
 * Checks how a Windows version record becomes an operating system value, first with records built
 * by hand, then through GetVersionExW and the global settings. The reported version is replaced
 * during the second test, and the settings must be reset after each change before they are read.
 */
#include <gtest/gtest.h>

#include "platform/imagepack/ImgGlobalSettings.h"

namespace {

OSVERSIONINFOW Version(DWORD platform, DWORD major, DWORD minor, DWORD build) {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  info.dwPlatformId = platform;
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.dwBuildNumber = build;
  return info;
}

TEST(OpSysClassification, EveryGenerationWithItsOrdinal) {
  struct Row {
    DWORD platform, major, minor, build;
    TImgOpSys expected;
    int ordinal;
  };
  const DWORD nine = VER_PLATFORM_WIN32_WINDOWS;
  const DWORD nt = VER_PLATFORM_WIN32_NT;
  // The boundaries matter most: build 22000 is still osWin10 and 22001 is the first osWin11.
  // Version 6.3 is osUnknown, as is a known number under the wrong platform, such as 5.0 under the
  // Windows 9x one.
  const Row rows[] = {
      {nine, 4, 0, 950, osWin95, 0},   {nine, 4, 10, 1998, osWin98, 1}, {nine, 4, 90, 3000, osWinME, 2},
      {nt, 4, 0, 1381, osWinNT4, 3},   {nt, 5, 0, 2195, osWin2000, 4},  {nt, 5, 1, 2600, osWinXP, 5},
      {nt, 5, 2, 3790, osWin2003, 6},  {nt, 6, 0, 6000, osWinVista, 7}, {nt, 6, 1, 7601, osWin7, 8},
      {nt, 6, 2, 9200, osWin8, 9},     {nt, 10, 0, 22000, osWin10, 10}, {nt, 10, 0, 22001, osWin11, 11},
      {nt, 10, 0, 19045, osWin10, 10}, {nt, 6, 3, 9600, osUnknown, 12}, {nt, 4, 10, 0, osUnknown, 12},
      {nine, 5, 0, 0, osUnknown, 12},  {3, 10, 0, 0, osUnknown, 12},    {nt, 11, 0, 0, osUnknown, 12},
  };
  for (const Row& row : rows) {
    const OSVERSIONINFOW info = Version(row.platform, row.major, row.minor, row.build);
    EXPECT_EQ(ClassifyOpSys(&info), row.expected) << row.major << "." << row.minor << "." << row.build;
    // Holds the numeric values in place, since code that compares generations with < or > depends
    // on their order.
    EXPECT_EQ(static_cast<int>(row.expected), row.ordinal);
  }
  EXPECT_EQ(ClassifyOpSys(nullptr), osUnknown) << "a failed query";
}

TEST(VersionQuery, FillsOnlyTheBasicRecordAndReportsWindows10ByDefault) {
  SetReportedVersionForTesting(ReportedVersion{});
  OSVERSIONINFOW info{};
  EXPECT_FALSE(GetVersionExW(&info)) << "size field not set";
  info.dwOSVersionInfoSize = 284;  // the extended record
  EXPECT_FALSE(GetVersionExW(&info));
  // Five 4-byte fields and 128 two-byte characters: 20 + 256 = 276 bytes.
  info.dwOSVersionInfoSize = 276;
  ASSERT_TRUE(GetVersionExW(&info));
  EXPECT_EQ(info.dwMajorVersion, 10u);
  EXPECT_EQ(info.dwBuildNumber, 19045u);
  EXPECT_EQ(ClassifyOpSys(&info), osWin10);
  // With no version to report the query fails, and the settings then come out as osUnknown.
  SetReportedVersionForTesting(std::nullopt);
  EXPECT_FALSE(GetVersionExW(&info));
  ResetImgGlobalSettingsForTesting();
  EXPECT_EQ(ImgGlobalSettings().OpSys(), osUnknown);
  // Puts the default version back, so that tests run later in this process do not inherit the
  // failing query.
  SetReportedVersionForTesting(ReportedVersion{});
  ResetImgGlobalSettingsForTesting();
  EXPECT_EQ(ImgGlobalSettings().OpSys(), osWin10);
}

}  // namespace
