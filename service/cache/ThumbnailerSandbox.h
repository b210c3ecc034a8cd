// Installed thumbnailers run as GNOME runs them: under bubblewrap, in new user (root drops to
// an unprivileged uid first), pid, ipc, net and uts namespaces, with a root holding read-only
// binds of the system's folders, the input file alone (read-only) and a writable output folder of
// its own, and a system-call filter that allows the thumbnailer's own exec but no tracing,
// keyring, mounting, namespaces, SysV IPC, metadata changes or terminal injection.
#pragma once

#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace gp::thumbcache {

struct ConfinedCommand {
  std::string program;  // bwrap; empty when it cannot be used
  std::vector<std::string> argv;
  UniqueFd filter;   // the compiled filter, for --seccomp
  UniqueFd input;    // for a copy of an input the dropped uid cannot read
  UniqueFd started;  // a byte arrives once the sandbox stands
  int startedWrite = -1;
};

// The bwrap command that runs thumbnailerArgv (program first) on input, writing into
// outputFolder; dropsRoot when the caller is root and the child drops to an unprivileged uid
// first. Empty program when bwrap is missing or the filter cannot be built.
ConfinedCommand ConfineThumbnailer(const std::string& thumbnailer, const std::vector<std::string>& thumbnailerArgv,
                                   const std::string& input, const std::string& outputFolder, bool dropsRoot);

// GLIMMERPANE_ALLOW_UNCONFINED=1: where bubblewrap cannot confine (a container with neither
// user namespaces nor a bwrap), thumbnailers run with their limits only.
bool UnconfinedAllowed();

// The one line said on stderr when a thumbnailer was not run because it could not be confined.
void SayRefused(const char* why);

}  // namespace gp::thumbcache
