// The namespaces of a worker, as bubblewrap gives a desktop thumbnailer: user (or, as root, an
// unprivileged uid), pid, ipc, net, uts and a mount namespace whose root is a read-only tmpfs
// holding read-only binds of the given folders, /dev's null, zero and random devices, a /proc of
// its own pid namespace and an empty /tmp.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "service/host/GrantedFiles.h"

namespace gp::thumbhost {

// The unprivileged uid and gid a root worker becomes (the kernel's overflow ids, "nobody").
inline constexpr uid_t kUnprivilegedId = 65534;

// Moves the calling (single-threaded) process into new user (not as root), ipc, net, uts and
// mount namespaces and forks the worker as pid 1 of a new pid namespace. Returns in that worker
// only; the caller stays behind as its parent, holding no descriptor, until it ends (and ends
// it, by its parent-death signal, should the caller be killed). False, in the caller, when the
// kernel refused the namespaces: the caller then goes on as the worker without them.
bool EnterWorkerNamespaces();

// Asks again for SIGKILL at the parent's end (a change of uid clears the request) and ends the
// worker if the parent (parentBefore where no pid namespace hides it) has already ended.
void RenewParentDeathSignal(pid_t parentBefore);

// Replaces the root with the read-only view. Paths that do not exist are skipped. Each granted
// file is bound read-only by itself at its path (parents made as empty folders of the new root),
// unless a readable folder holds it already; one that cannot be bound is left out.
bool EnterReadOnlyRoot(const std::vector<std::string>& readablePaths, const std::vector<GrantedFile>& grants);

// Root becomes kUnprivilegedId with no supplementary groups; every process then drops every
// capability, its bounding set and ambient ones, and sets no-new-privileges.
bool DropPrivileges();

}  // namespace gp::thumbhost
