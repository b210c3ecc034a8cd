#include "platform/windows/ThumbnailSection.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "platform/thumbcache/InstalledThumbnailers.h"
#include "platform/thumbcache/ThumbnailCache.h"
#include "platform/thumbhost/ThumbnailHost.h"
#include "providers/core/Registry.h"

namespace {

using gp::thumbhost::HostResult;

std::atomic<bool> cacheInUse{true};

// Set by tests only; null means the shared host and the standard thumbnailer deadline.
std::atomic<std::shared_ptr<gp::thumbhost::ThumbnailHost>> testHost;
std::atomic<std::chrono::milliseconds> thumbnailerDeadlineInUse{gp::thumbcache::kThumbnailerDeadline};

// Our providers, in the thumbnail host: they see only the descriptors. Regular files only, and
// opened without blocking, so a FIFO or a device cannot hang the request.
HostResult RenderInHost(const std::string& path, gp::Box box, gp::Picture& picture) {
  const gp::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat info {};
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return HostResult::kNoThumbnail;
  const std::size_t slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const gp::UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::shared_ptr<gp::thumbhost::ThumbnailHost> replaced = testHost.load();
  gp::thumbhost::ThumbnailHost& host = replaced ? *replaced : gp::thumbhost::SharedThumbnailHost();
  return host.Render(file.get(), folder.get(), box, picture);
}

// A request that failed because of the moment (a deadline passed on a loaded machine, the host
// could not be reached, a sampled memory bound) says nothing lasting about the file, so the cache
// records no failure for it; a refusal or a crash of the decoder does.
bool FailureIsLasting(HostResult result) {
  return result == HostResult::kNoThumbnail || result == HostResult::kWorkerDied;
}

const char* Described(HostResult result) {
  switch (result) {
    case HostResult::kWorkerDied: return "the thumbnail host's worker died (a crash or one of its limits)";
    case HostResult::kDeadlinePassed: return "the thumbnail host's worker was stopped at the deadline";
    case HostResult::kMemoryBoundHit: return "the thumbnail host's worker was stopped at its memory bound";
    case HostResult::kMalformedAnswer: return "the thumbnail host's answer was refused";
    case HostResult::kHostUnavailable: return "the thumbnail host could not be started";
    case HostResult::kCancelled: return "the request was given up as the program stops";
    default: return "no thumbnail";
  }
}

// The one place that decides where a thumbnail comes from: the cache, else a fresh render (our
// providers, then an installed thumbnailer for a file none of them takes), which the cache then
// records.
HostResult CachedRender(const std::string& path, gp::Box box, gp::Picture& picture) {
  const gp::thumbcache::CachedFile file(path, cacheInUse.load());
  const gp::thumbcache::Answer answer = file.Lookup(box, picture);
  if (answer != gp::thumbcache::Answer::kMiss && gp::TraceEnabled()) {
    std::fprintf(stderr, "glimmerpane: %s: %s\n", path.c_str(),
                 answer == gp::thumbcache::Answer::kHit ? "answered from the thumbnail cache"
                                                        : "the thumbnail cache holds a failure entry for it");
  }
  if (answer == gp::thumbcache::Answer::kHit) return HostResult::kPicture;
  if (answer == gp::thumbcache::Answer::kKnownFailure) return HostResult::kNoThumbnail;
  HostResult result = RenderInHost(path, box, picture);
  if (result == HostResult::kNoThumbnail && file.Readable()) {
    bool cutOff = false;
    if (gp::thumbcache::RenderWithInstalledThumbnailer(path, file.Head(), box, picture,
                                                       thumbnailerDeadlineInUse.load(), &cutOff)) {
      result = HostResult::kPicture;
    } else if (cutOff) {
      result = HostResult::kDeadlinePassed;
    }
  }
  if (gp::TraceEnabled() && result != HostResult::kPicture && result != HostResult::kNoThumbnail)
    std::fprintf(stderr, "glimmerpane: %s: %s\n", path.c_str(), Described(result));
  if (result == HostResult::kPicture) file.Remember(box, &picture);
  else if (FailureIsLasting(result)) file.Remember(box, nullptr);
  return result;
}

}  // namespace

void UseThumbnailCache(bool use) { cacheInUse.store(use); }

void UseThumbnailHostForTesting(const std::string& program, std::chrono::milliseconds hostDeadline,
                                std::chrono::milliseconds thumbnailerDeadline) {
  if (program.empty()) {
    testHost.store(nullptr);
    thumbnailerDeadlineInUse.store(gp::thumbcache::kThumbnailerDeadline);
    return;
  }
  testHost.store(std::make_shared<gp::thumbhost::ThumbnailHost>(gp::thumbhost::HostOptions{program, hostDeadline}));
  thumbnailerDeadlineInUse.store(thumbnailerDeadline);
}

// The desktop shell hands out thumbnails at the icon sizes (larger side 16, 32, 48 or 96) from
// its icon machinery as top-down sections, and every other size as a bottom-up section whose
// rows hold the picture top row first, so that reading it top row first through a scan-line
// accessor yields the bottom row first. Importers of shell thumbnails correct for exactly this,
// so the stand-in reproduces it; this is the one place that decides it.
bool ThumbnailSectionIsTopDown(SIZE requested) {
  const LONG larger = requested.cx > requested.cy ? requested.cx : requested.cy;
  return larger == 16 || larger == 32 || larger == 48 || larger == 96;
}

HRESULT MakeThumbnailSection(const std::string& path, SIZE requested, HBITMAP* section) {
  if (section == nullptr) return E_POINTER;
  *section = nullptr;
  if (requested.cx <= 0 || requested.cy <= 0) return E_INVALIDARG;
  gp::Picture picture;
  const HostResult result = CachedRender(path, {requested.cx, requested.cy}, picture);
  // A provider that ignored the box is a broken provider, not a bigger thumbnail.
  if (result == HostResult::kMalformedAnswer) return E_FAIL;
  if (result != HostResult::kPicture) return WTS_E_FAILEDEXTRACTION;
  // The cache and the installed thumbnailers fit their pictures too; checked all the same.
  if (picture.width <= 0 || picture.height <= 0 || picture.width > requested.cx || picture.height > requested.cy ||
      picture.bgra.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
    return E_FAIL;

  BITMAPINFOHEADER header{};
  header.biWidth = picture.width;
  header.biHeight = ThumbnailSectionIsTopDown(requested) ? -picture.height : picture.height;
  header.biBitCount = 32;
  // Stored row y holds picture row y in both orders; the header's sign alone decides which end
  // a reader meets first. The section takes the picture's bytes as they are.
  HBITMAP made = CreateDIBSectionWithBits(header, std::move(picture.bgra));
  if (made == nullptr) return E_OUTOFMEMORY;
  *section = made;
  return S_OK;
}

void CancelThumbnailRequests(bool cancel) {
  for (gp::thumbhost::ThumbnailHost* host : {&gp::thumbhost::SharedThumbnailHost(), testHost.load().get()}) {
    if (host == nullptr) continue;
    if (cancel) host->CancelRequests();
    else host->ResumeRequests();
  }
}

void StartThumbnailHost() { gp::thumbhost::SharedThumbnailHost().Start(); }

void ServeThumbnailRequestsDirectly() { gp::thumbhost::SharedThumbnailHost().ServeDirectlyWhileSingleThreaded(true); }

void WaitForThumbnailWorkers() { gp::thumbhost::SharedThumbnailHost().ReapDirectWorkers(); }
