// Shared set-up of the routine tests: a chosen Windows generation, and the check that a call
// gave back everything it took.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "platform/imagepack/ImgGlobalSettings.h"
#include "platform/windows/Kernel32.h"
#include "platform/windows/Shell32Import.h"
#include "tests/shellthumb/ScriptedNamespace.h"

namespace gp::test {

inline void ReportVersion(std::optional<ReportedVersion> version) {
  SetReportedVersionForTesting(version);
  ResetImgGlobalSettingsForTesting();
}

constexpr ReportedVersion kWindows2003{VER_PLATFORM_WIN32_NT, 5, 2, 3790};
constexpr ReportedVersion kWindows10{};

class RoutineTest : public ::testing::Test {
 protected:
  void SetUp() override { before_ = ResourceCounts::Now(); }
  void TearDown() override {
    ReportVersion(kWindows10);
    ResetShell32ImportForTesting();
    EXPECT_EQ(ResourceCounts::Now(), before_) << "a call kept a reference, list, section or OLE initialisation";
  }
  ResourceCounts before_{};
};

inline std::ostream& operator<<(std::ostream& out, const ResourceCounts& c) {
  return out << "{com " << c.comObjects << ", task memory " << c.taskBlocks << ", sections " << c.sections << ", ole "
             << c.oleDepth << "}";
}

}  // namespace gp::test
