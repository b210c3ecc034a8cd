// The worker's system-call filter: an allow-list, every other call refused with EPERM (clone3
// with ENOSYS, so that glibc falls back to clone, whose flags are checked). The list, with the
// reason for each group, is SyscallPolicy.cpp; libseccomp compiles it once, at build time
// (MakeSyscallFilter.cpp), and a worker only puts its own pid into the program and loads it.
// scripts/measure-worker-syscalls.sh measures what the decoders call, to extend it for a new
// family.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace gp::thumbhost {

// The pid the build's filter is compiled for: above any the kernel gives (at most 2^22), so that
// it stands out in the program, and ordered like every real pid against the 0 it sits beside.
inline constexpr pid_t kFilterTemplatePid = 0x3ffffff0;

// The build's program (the generated SyscallFilterProgram.cpp) and how many comparisons in it
// hold kFilterTemplatePid.
std::span<const std::uint8_t> BuildTimeSyscallPolicy(bool logOnly);
std::size_t BuildTimeSyscallPolicyPidSlots();

// How many comparisons of program hold kFilterTemplatePid.
std::size_t TemplatePidSlots(std::span<const std::uint8_t> program);

// program with ownPid in place of kFilterTemplatePid in its comparisons; empty unless exactly
// slots comparisons held it (a program laid out otherwise is never loaded half-changed).
std::vector<std::uint8_t> WithOwnPid(std::span<const std::uint8_t> program, pid_t ownPid, std::size_t slots);

// The filter as BPF for a worker whose own pid (as it sees it) is ownPid; empty when it could not
// be made. With logOnly (a measurement), calls outside the list are logged by the kernel's audit
// and allowed.
inline std::vector<std::uint8_t> CompileSyscallPolicy(pid_t ownPid, bool logOnly) {
  return WithOwnPid(BuildTimeSyscallPolicy(logOnly), ownPid, BuildTimeSyscallPolicyPidSlots());
}

bool LoadSyscallPolicy(const std::vector<std::uint8_t>& compiled);

}  // namespace gp::thumbhost
