// The thumbnail host: a small process the shell starts and keeps. It never decodes anything
// itself. Each request goes to a worker forked from it ahead of time, which confines itself,
// renders that one file, answers and ends, so no decoder state (leaks, a damaged heap, a
// spinning thread) outlives a request, and the decoding libraries, loaded once in the host,
// cost a worker nothing to start.
#pragma once

#include <string>

#include "providers/ThumbnailProvider.h"

namespace gp::thumbhost {

// Renders the already opened file fd; displayPath is the name the kernel knows it by.
using RenderFunction = bool (*)(int fd, const std::string& displayPath, Box box, Picture& out);

// Serves the control socket at kControlFd until the shell closes it; returns the exit status.
int RunHost(RenderFunction render);

}  // namespace gp::thumbhost
