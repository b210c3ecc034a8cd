// The worker's system-call filter is compiled at build time for a template pid, and each worker
// puts its own pid in: the result must be the program libseccomp builds for that pid, for a
// worker that is pid 1 of its namespace and for one that shares the caller's.
#include "service/host/SyscallPolicy.h"

#include <gtest/gtest.h>

#include <vector>

#include "service/host/SyscallPolicyBuild.h"

namespace gp::test {
namespace {

using thumbhost::BuildSyscallPolicy;
using thumbhost::BuildTimeSyscallPolicy;
using thumbhost::BuildTimeSyscallPolicyPidSlots;
using thumbhost::CompileSyscallPolicy;
using thumbhost::WithOwnPid;

TEST(SyscallPolicy, BuildTimeFilterWithOwnPidIsLibseccompsForThatPid) {
  // 1: in its own pid namespace; the others where there is none, up to the kernel's largest pid.
  for (const bool logOnly : {false, true}) {
    for (const pid_t pid : {1, 2, 300, 4096, 65534, 123457, 1 << 22}) {
      SCOPED_TRACE(testing::Message() << "pid " << pid << (logOnly ? ", logging" : ", refusing"));
      const std::vector<std::uint8_t> atRunTime = CompileSyscallPolicy(pid, logOnly);
      ASSERT_FALSE(atRunTime.empty());
      EXPECT_EQ(atRunTime, BuildSyscallPolicy(pid, logOnly));
    }
  }
  EXPECT_NE(CompileSyscallPolicy(1, false), CompileSyscallPolicy(1, true));
}

TEST(SyscallPolicy, ProgramLaidOutOtherwiseIsNeverChanged) {
  const std::span<const std::uint8_t> program = BuildTimeSyscallPolicy(false);
  const std::size_t slots = BuildTimeSyscallPolicyPidSlots();
  ASSERT_GT(slots, 0u);
  std::vector<std::uint8_t> cut(program.begin(), program.end());
  cut.resize(cut.size() - 3);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> program;
    pid_t pid;
    std::size_t slots;
  };
  const std::vector<Case> cases = {
      {"a comparison more than the build made", {program.begin(), program.end()}, 7, slots + 1},
      {"a comparison fewer", {program.begin(), program.end()}, 7, slots - 1},
      {"not whole instructions", cut, 7, slots},
      {"no pid", {program.begin(), program.end()}, 0, slots},
      {"no program", {}, 7, 0},
  };
  for (const Case& c : cases) EXPECT_TRUE(WithOwnPid(c.program, c.pid, c.slots).empty()) << c.what;
  EXPECT_FALSE(WithOwnPid(program, 7, slots).empty());
}

}  // namespace
}  // namespace gp::test
