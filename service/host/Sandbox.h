// The confinement of a thumbnail worker. The host probes once what the kernel offers; each worker
// is forked into namespaces of its own (it is pid 1 there), builds its file-system view and its
// Landlock rules while it waits for a request, and, once the request's descriptors are all it
// holds, sets its limits, restricts itself and loads the system-call filter before it reads a
// byte of its file. Where nothing bounds file access or no filter can be loaded, the worker
// decodes nothing unless GLIMMERPANE_ALLOW_UNCONFINED=1 says so (see Refusal).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "service/host/GrantedFiles.h"

namespace gp::thumbhost {

struct SandboxSupport {
  int landlockAbi = 0;      // 0 when the kernel has no Landlock (or a test limits it to none)
  bool seccomp = false;     // a filter can be loaded
  bool namespaces = false;  // a worker can have user (or, as root, a dropped uid), pid, ipc, net, uts and mount ones
  bool allowUnconfined = false;  // GLIMMERPANE_ALLOW_UNCONFINED=1
  // Worked out once in the host, so that a worker only applies them: the system-call filter as
  // compiled BPF for a worker that is pid 1 of its namespace, and the folders a worker may read.
  std::vector<std::uint8_t> compiledFilter;
  std::vector<std::string> readablePaths;
};

// One line on stderr when GLIMMERPANE_TRACE=1 is set.
void Trace(const char* what);

// Probed in the host (or a direct worker) before any worker starts.
SandboxSupport PrepareHost();

// Why a worker with this support may not decode (nothing bounds its file access, or no filter
// can be loaded, and unconfined decoding was not allowed); empty when it may.
std::string Refusal(const SandboxSupport& support);

// In a worker just forked from the host (or, for a direct request, from the caller), ahead of
// any request: every descriptor but keep closed; it moves into namespaces of its own (and is
// pid 1 there: its parent stays behind, holding nothing, see EnterWorkerNamespaces); descriptors 0-2 on /dev/null
// (stderr kept aside for a refusal), a new session and an anonymous session keyring, the environment cut to what a
// decoder needs, the mount root of read-only system folders, root's uid dropped, every capability gone, no new
// privileges, the Landlock rules made. The granted files (a drawing's, for a worker forked with its
// request) are bound by themselves into that root and granted by themselves in the rules, then
// closed: the worker reads them by path, as the decoder names them. False when a step failed that must not be skipped:
// the worker must then end.
bool PrepareWorker(const SandboxSupport& support, const std::vector<int>& keep, std::vector<GrantedFile> grants = {});

// Once the request arrived: closes every descriptor but keep, sets the resource limits (memory
// is WorkerMemoryBound of the request's box), applies the Landlock rules and loads the
// system-call filter. False when the worker must not decode (the refusal is then on the
// caller's stderr, one line, and in the trace).
bool ConfineForRequest(const SandboxSupport& support, std::uint64_t memoryBytes, std::initializer_list<int> keep);

}  // namespace gp::thumbhost
