// Where a thumbnail comes from: the desktop's thumbnail cache, else a fresh render by our
// providers in the thumbnail host, else the desktop's installed thumbnailer for a file none of
// them takes; a fresh render is then recorded in the cache. The shell's namespace asks here and
// turns the picture into a section.
#pragma once

#include <chrono>
#include <string>

#include "providers/core/ThumbnailProvider.h"
#include "service/host/ThumbnailHost.h"

namespace gp::service {

// The file at path (file-system bytes) fitted into box. kPicture with the picture in out; any
// other result means no thumbnail (the result says why). A render asked for kAhead goes ahead of
// the host's requests in turn (a visible icon while a batch runs).
thumbhost::HostResult RenderThumbnailOf(const std::string& path, Box box, Picture& out,
                                        thumbhost::Urgency urgency = thumbhost::Urgency::kInTurn);

}  // namespace gp::service

// The shell answers from the desktop's thumbnail cache and records fresh renders in it; off,
// it does neither (a thumbnailer run by the desktop writes the cache itself).
void UseThumbnailCache(bool use);

// Starts the thumbnail host now rather than at the first request, so that request does not wait
// for it; a program that shows thumbnails for its whole life (the window) calls it at start.
void StartThumbnailHost();

// For a program that makes one request and ends (the command-line tool): while it has a single
// thread, a request is served by a confined worker forked from the program itself, so no host
// process is started or outlives it. Before it ends, the program waits for those workers to be
// gone (WaitForThumbnailWorkers), which also counts their time and memory as its own.
void ServeThumbnailRequestsDirectly();
void WaitForThumbnailWorkers();

// Ends the thumbnail host (which ends its workers and what they left) and waits for it, and
// reaps the direct workers: for a program about to leave without running its destructors, so
// that no process of its outlives it. A later request starts a new host.
void EndThumbnailHost();

// True: ends the requests in flight (as failures the cache does not record) and fails new ones
// at once, for a program that is stopping; false: requests run again.
void CancelThumbnailRequests(bool cancel);

// For tests: the host program (a host with test-only providers), the render of a direct worker
// (none: requests always go to the host) and the deadlines the shell's requests use from the
// next request on. An empty program restores the installed host and the standard deadlines.
void UseThumbnailHostForTesting(const std::string& program, std::chrono::milliseconds hostDeadline,
                                std::chrono::milliseconds thumbnailerDeadline,
                                gp::thumbhost::RenderFunction directRender = nullptr);
