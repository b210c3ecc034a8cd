// The confinement of a thumbnail worker. The host probes once what the kernel offers; each worker
// then applies the limits, the file-system rules and the system-call filter to itself before it
// reads a byte of its file. What the kernel lacks steps aside and says so under GLIMMERPANE_TRACE=1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbhost {

struct SandboxSupport {
  int landlockAbi = 0;   // 0 when the kernel has no Landlock
  bool seccomp = false;  // a filter can be loaded
  bool ownNetwork = false;
  // Worked out once in the host, so that a worker only applies them: the system-call filter as
  // compiled BPF, and the system folders a worker may read.
  std::vector<std::uint8_t> compiledFilter;
  std::vector<std::string> readablePaths;
};

// One line on stderr when GLIMMERPANE_TRACE=1 is set.
void Trace(const char* what);

// Probed in the host before any worker starts; also moves the host (and so its workers) into a
// network namespace of its own where the kernel allows it.
SandboxSupport PrepareHost();

// Resource limits: address space (see HostLimits.h), CPU time, no core files, no file writes,
// few descriptors. memoryBytes is WorkerMemoryBound of the request's box.
void LimitWorker(std::uint64_t memoryBytes);

// No new privileges, and no creating sockets, running programs or tracing processes. Needs
// nothing of the request, so a spare worker applies it while it waits.
// False when a confinement the kernel offers could not be applied: the worker must then stop.
bool FilterWorker(const SandboxSupport& support);

// The file-system rules for the system's folders, made ahead of the request (a dozen opens and
// rules that need nothing of it); an empty descriptor where the kernel has no Landlock. Each
// worker makes its own: the input's folder is added to it, and a ruleset is shared by every
// process that holds it.
UniqueFd PrepareFileRules(const SandboxSupport& support);

// Reads only system folders (the rules above) and the input's own folder (folderFd), writes
// nothing. After FilterWorker; false as there, and when the rules could not be prepared.
bool ConfineWorkerFiles(const SandboxSupport& support, int rulesFd, int folderFd);

}  // namespace gp::thumbhost
