// The worker's system-call filter: an allow-list, every other call refused with EPERM (clone3
// with ENOSYS, so that glibc falls back to clone, whose flags are checked). The list, with the reason for each group,
// is SyscallPolicy.cpp; scripts/ measure-worker-syscalls.sh measures what the decoders call, to extend it for a new
// family.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace gp::thumbhost {

// The filter as BPF for a worker whose own pid (as it sees it) is ownPid; empty when it could not
// be built. With logOnly (a measurement), calls outside the list are logged by the kernel's
// audit and allowed.
std::vector<std::uint8_t> CompileSyscallPolicy(pid_t ownPid, bool logOnly);

bool LoadSyscallPolicy(const std::vector<std::uint8_t>& compiled);

}  // namespace gp::thumbhost
