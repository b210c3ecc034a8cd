// The thumbnail host: a small process the shell starts and keeps. It never decodes anything
// itself. Each request goes to a worker forked from it ahead of time, which confines itself,
// renders that one file, answers and ends, so no decoder state (leaks, a damaged heap, a
// spinning thread) outlives a request, and the decoding libraries, loaded once in the host,
// cost a worker nothing to start.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "service/host/GrantedFiles.h"

namespace gp::thumbhost {

// Renders the already opened file fd; displayPath is the name the kernel knows it by. trace
// receives the lines (each ending in '\n') that tracing asks for.
using RenderFunction = bool (*)(int fd, const std::string& displayPath, Box box, Picture& out, std::string& trace);

// The host's own render: the registry on the descriptor, with its trace when tracing is asked for
// (the lines without the file's name, which the shell puts in front).
bool RenderWithRegistry(int fd, const std::string& displayPath, Box box, Picture& out, std::string& trace);

// The signal that ended a worker, from waitid's report on it, 0 when it ended otherwise. A worker
// process that stays behind as the parent of the one that decodes (pid 1 of a namespace of its
// own) ends the way its child did, with 128 + the signal as its exit status where the child was
// ended by one; no worker exits with such a status otherwise.
int SignalThatEnded(const siginfo_t& info);

// Serves the control sockets at kControlFd and kUrgentControlFd (the urgent one first) until the
// shell closes the first, then ends every worker and whatever they left behind, and returns the
// exit status. A host started without an urgent socket serves the first alone.
int RunHost(RenderFunction render);

// The worker of a request served without a host: the calling process was just forked from the
// shell for this one request. It takes on what the host would have done first (probing the
// kernel, the network namespace, the compiled filter), confines itself the same way as a host's
// worker (the granted files bound and granted by themselves), renders into pixelsFd, answers on
// replyFd and ends. Every descriptor but those is closed; shell is the process it was forked
// from, whose end it does not outlive.
[[noreturn]] void RunDirectWorker(RenderFunction render, pid_t shell, Box box, int fileFd, int replyFd, int pixelsFd,
                                  std::vector<GrantedFile> grants);

}  // namespace gp::thumbhost
