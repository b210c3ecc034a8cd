#include "service/ThumbnailService.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "providers/core/Registry.h"
#include "service/cache/InstalledThumbnailers.h"
#include "service/cache/ThumbnailCache.h"
#include "service/host/HostLimits.h"
#include "service/host/TraceText.h"

namespace {

using gp::thumbhost::HostResult;

std::atomic<bool> cacheInUse{true};

// Set by tests only; null means the shared host and the standard thumbnailer deadline.
std::atomic<std::shared_ptr<gp::thumbhost::ThumbnailHost>> testHost;
std::atomic<std::chrono::milliseconds> thumbnailerDeadlineInUse{gp::thumbcache::kThumbnailerDeadline};

// Our providers, in the thumbnail host: they see only the descriptors. Regular files only, and
// opened without blocking, so a FIFO or a device cannot hang the request.
HostResult RenderInHost(const std::string& path, gp::Box box, gp::Picture& picture, gp::thumbhost::Urgency urgency) {
  const gp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return HostResult::kNoThumbnail;
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const gp::UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::shared_ptr<gp::thumbhost::ThumbnailHost> replaced = testHost.load();
  gp::thumbhost::ThumbnailHost& host = replaced ? *replaced : gp::thumbhost::SharedThumbnailHost();
  return host.Render(file.get(), folder.get(), box, picture, path, urgency);
}

// Only what the file's content made the providers do is recorded as a failure: their refusal of
// it, or a decoder's own fault on it (see kWorkerCrashed). A worker that ended without an answer
// otherwise (killed from outside or by a limit, cut off at the deadline, refused by the kernel),
// a host that could not be reached, a sampled memory bound or a refused answer says nothing
// lasting about the file, so the cache records nothing and the next request tries again.
bool FailureIsLasting(HostResult result) {
  return result == HostResult::kNoThumbnail || result == HostResult::kWorkerCrashed;
}

const char* Described(HostResult result) {
  switch (result) {
    case HostResult::kWorkerCrashed: return "the thumbnail host's worker crashed on it";
    case HostResult::kWorkerDied:
      return "the thumbnail host's worker ended without an answer (killed, or one of its limits)";
    case HostResult::kDeadlinePassed: return "the thumbnail host's worker was stopped at the deadline";
    case HostResult::kMemoryBoundHit: return "the thumbnail host's worker was stopped at its memory bound";
    case HostResult::kMalformedAnswer: return "the thumbnail host's answer was refused";
    case HostResult::kHostUnavailable: return "the thumbnail host could not be started";
    case HostResult::kCancelled: return "the request was given up as the program stops";
    default: return "no thumbnail";
  }
}

}  // namespace

namespace gp::service {

// The one place that decides where a thumbnail comes from: the cache, else a fresh render (our
// providers, then an installed thumbnailer for a file none of them takes), which the cache then
// records.
HostResult RenderThumbnailOf(const std::string& path, Box asked, Picture& picture, thumbhost::Urgency urgency) {
  // An absurd box (two billion a side) is one no picture needs: shrunk here, it costs nothing and
  // gives the picture the largest box would, within the box asked for.
  const Box box = thumbhost::ClampedBox(asked);
  const thumbcache::CachedFile file(path, cacheInUse.load(), IsScalableDrawing);
  const thumbcache::Answer answer = file.Lookup(box, picture);
  if (answer != thumbcache::Answer::kMiss && TraceEnabled()) {
    std::fprintf(stderr, "glimmerpane: %s: %s\n", thumbhost::PrintableText(path).c_str(),
                 answer == thumbcache::Answer::kHit ? "answered from the thumbnail cache"
                                                    : "the thumbnail cache holds a failure entry for it");
  }
  if (answer == thumbcache::Answer::kHit) return HostResult::kPicture;
  if (answer == thumbcache::Answer::kKnownFailure) return HostResult::kNoThumbnail;
  HostResult result = RenderInHost(path, box, picture, urgency);
  if (result == HostResult::kNoThumbnail && file.Readable()) {
    bool cutOff = false;
    if (thumbcache::RenderWithInstalledThumbnailer(path, file.Head(), box, picture, thumbnailerDeadlineInUse.load(),
                                                   &cutOff)) {
      result = HostResult::kPicture;
    } else if (cutOff) {
      result = HostResult::kDeadlinePassed;
    }
  }
  if (TraceEnabled() && result != HostResult::kPicture && result != HostResult::kNoThumbnail)
    std::fprintf(stderr, "glimmerpane: %s: %s\n", thumbhost::PrintableText(path).c_str(), Described(result));
  if (result == HostResult::kPicture)
    file.Remember(box, &picture);
  else if (FailureIsLasting(result))
    file.Remember(box, nullptr);
  return result;
}

}  // namespace gp::service

void UseThumbnailCache(bool use) { cacheInUse.store(use); }

void UseThumbnailHostForTesting(const std::string& program, std::chrono::milliseconds hostDeadline,
                                std::chrono::milliseconds thumbnailerDeadline,
                                gp::thumbhost::RenderFunction directRender) {
  if (program.empty()) {
    testHost.store(nullptr);
    thumbnailerDeadlineInUse.store(gp::thumbcache::kThumbnailerDeadline);
    return;
  }
  testHost.store(
      std::make_shared<gp::thumbhost::ThumbnailHost>(gp::thumbhost::HostOptions{program, hostDeadline, directRender}));
  thumbnailerDeadlineInUse.store(thumbnailerDeadline);
}

void CancelThumbnailRequests(bool cancel) {
  for (gp::thumbhost::ThumbnailHost* host : {&gp::thumbhost::SharedThumbnailHost(), testHost.load().get()}) {
    if (host == nullptr) continue;
    if (cancel)
      host->CancelRequests();
    else
      host->ResumeRequests();
  }
}

void StartThumbnailHost() { gp::thumbhost::SharedThumbnailHost().Start(); }

void ServeThumbnailRequestsDirectly() {
  for (gp::thumbhost::ThumbnailHost* host : {&gp::thumbhost::SharedThumbnailHost(), testHost.load().get()}) {
    if (host != nullptr) host->ServeDirectlyWhileSingleThreaded(true);
  }
}

void WaitForThumbnailWorkers() {
  for (gp::thumbhost::ThumbnailHost* host : {&gp::thumbhost::SharedThumbnailHost(), testHost.load().get()}) {
    if (host != nullptr) host->ReapDirectWorkers();
  }
}

void EndThumbnailHost() {
  for (gp::thumbhost::ThumbnailHost* host : {&gp::thumbhost::SharedThumbnailHost(), testHost.load().get()}) {
    if (host != nullptr) host->End();
  }
}
