// What the shell's thumbnail handlers deliver, the same on both routes: the file's picture
// fitted into the requested box, as a 32-bit blue-green-red-alpha section.
#pragma once

#include <chrono>
#include <string>

#include "platform/windows/Gdi32.h"

// Row order of a delivered thumbnail section (why: see ThumbnailSection.cpp).
bool ThumbnailSectionIsTopDown(SIZE requested);

// The shell answers from the desktop's thumbnail cache and records fresh renders in it; off,
// it does neither (a thumbnailer run by the desktop writes the cache itself).
void UseThumbnailCache(bool use);

// Runs the thumbnail providers on the file at path (file-system bytes) in the thumbnail host, or
// the desktop's installed thumbnailer for a file they do not take, behind the cache. S_OK with a
// section that now belongs to the caller; a failure code when the file has no thumbnail.
HRESULT MakeThumbnailSection(const std::string& path, SIZE requested, HBITMAP* section);

// Starts the thumbnail host now rather than at the first request, so that request does not wait
// for it; a program that shows thumbnails for its whole life (the window) calls it at start.
void StartThumbnailHost();

// For a program that makes one request and ends (the command-line tool): while it has a single
// thread, a request is served by a confined worker forked from the program itself, so no host
// process is started or outlives it. Before it ends, the program waits for those workers to be
// gone (WaitForThumbnailWorkers), which also counts their time and memory as its own.
void ServeThumbnailRequestsDirectly();
void WaitForThumbnailWorkers();

// True: ends the requests in flight (as failures the cache does not record) and fails new ones
// at once, for a program that is stopping; false: requests run again.
void CancelThumbnailRequests(bool cancel);

// For tests: the host program (a host with test-only providers) and the deadlines the shell's
// requests use from the next request on. An empty program restores the installed host and the
// standard deadlines.
void UseThumbnailHostForTesting(const std::string& program, std::chrono::milliseconds hostDeadline,
                                std::chrono::milliseconds thumbnailerDeadline);
