// The worker's system-call filter as libseccomp builds it from the list in SyscallPolicy.cpp:
// run at build time (MakeSyscallFilter.cpp) and by the tests, never by a worker.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

namespace gp::thumbhost {

// The filter as BPF for a worker whose own pid (as it sees it) is ownPid; empty when it could not
// be built. With logOnly (a measurement), calls outside the list are logged by the kernel's
// audit and allowed.
std::vector<std::uint8_t> BuildSyscallPolicy(pid_t ownPid, bool logOnly);

}  // namespace gp::thumbhost
