/*
 * Makes the thumbnail for one job and says how it went, as a result the queue turns into a Ready
 * or Error signal. MakeThumbnail first resolves the URI through PathOfFileUri and refuses what
 * can't have a thumbnail, then renders, and last checks that an entry for the flavour asked was
 * stored. Each refusal returns at once with the code and message for the client.
 */
#include "service/dbus/ThumbnailJob.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/UniqueFd.h"
#include "providers/core/Registry.h"
#include "service/CacheStores.h"
#include "service/ThumbnailService.h"
#include "service/cache/GlibOwners.h"
#include "service/cache/ThumbnailCache.h"

namespace gp::dbus {
namespace {

JobResult Failed(ErrorCode code, std::string message) { return {false, code, std::move(message)}; }

}  // namespace

std::optional<std::string> PathOfFileUri(const std::string& uri, std::string& reason) {
  if (uri.rfind("file:", 0) != 0) {
    reason = "only file:// URIs are supported";
    return std::nullopt;
  }
  char* host = nullptr;
  GError* error = nullptr;
  const thumbcache::GCharPtr path(g_filename_from_uri(uri.c_str(), &host, &error));
  // Takes over the host string that the call above may have allocated, so every return below frees
  // it.
  const thumbcache::GCharPtr hostOwner(host);
  if (!path) {
    reason = std::string("not a valid file URI: ") + (error != nullptr ? error->message : "unknown");
    if (error != nullptr) g_error_free(error);
    return std::nullopt;
  }
  if (host != nullptr && std::strcmp(host, "localhost") != 0) {
    reason = "a file URI of another host";
    return std::nullopt;
  }
  return std::string(path.get());
}

JobResult MakeThumbnail(const Job& job) {
  std::string reason;
  const std::optional<std::string> path = PathOfFileUri(job.uri, reason);
  if (!path) return Failed(ErrorCode::kUnsupported, reason);
  // Looked at without blocking: a FIFO or a device is refused before anything opens it for good.
  struct stat info {};
  // stat follows links, so a link to a regular file is accepted and judged by its target.
  if (::stat(path->c_str(), &info) != 0) return Failed(ErrorCode::kInvalidFormat, std::strerror(errno));
  if (S_ISDIR(info.st_mode)) return Failed(ErrorCode::kUnsupported, "a folder has no thumbnail");
  if (!S_ISREG(info.st_mode)) return Failed(ErrorCode::kUnsupported, "not a regular file");
  {
    // Tests whether the file can be read, which stat doesn't show. O_NONBLOCK keeps the open from
    // waiting should the path have become a FIFO since the stat.
    const UniqueFd probe(::open(path->c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!probe) return Failed(ErrorCode::kInvalidFormat, std::strerror(errno));
  }
  const std::string root = thumbcache::CacheRoot();
  if (root.empty()) return Failed(ErrorCode::kSaveFailed, "no thumbnail cache: neither XDG_CACHE_HOME nor HOME is set");
  if (thumbcache::IsInsideCache(*path, root)) return Failed(ErrorCode::kIsThumbnail, "the file is a thumbnail");

  const int side = thumbcache::FlavourSide(job.flavour);
  const Box box{side, side};
  Picture picture;
  // Taken and dropped before the render, so that the second take below speaks of this render
  // alone.
  service::TakeCacheStoreOutcome();
  const thumbhost::HostResult result = service::RenderThumbnailOf(
      *path, box, picture, job.foreground ? thumbhost::Urgency::kAhead : thumbhost::Urgency::kInTurn);
  const thumbcache::StoreOutcome stored = service::TakeCacheStoreOutcome();
  if (result != thumbhost::HostResult::kPicture) {
    if (result == thumbhost::HostResult::kHostUnavailable)
      return Failed(ErrorCode::kConnection, "the thumbnail host could not be started");
    return Failed(ErrorCode::kInvalidFormat, "Error loading thumbnail.");
  }
  if (stored.attempted && stored.error != 0)
    return Failed(ErrorCode::kSaveFailed,
                  std::string("the thumbnail could not be stored: ") + std::strerror(stored.error));
  if (!stored.attempted) {
    // Answered from another flavour's entry: the client reads this flavour's folder.
    const thumbcache::CachedFile file(*path, true, IsScalableDrawing);
    if (!file.InCache()) return Failed(ErrorCode::kSaveFailed, "the file cannot be recorded in the thumbnail cache");
    // An entry still fresh for this flavour is left as it is; otherwise the picture just received
    // is stored, and a nonzero return is an errno value that turns the job into an error.
    if (!file.IsFresh(job.flavour)) {
      if (const int error = file.Remember(box, &picture))
        return Failed(ErrorCode::kSaveFailed,
                      std::string("the thumbnail could not be stored: ") + std::strerror(error));
    }
  }
  // The code has no meaning here, as Finish reads it only when ready is false.
  return {true, ErrorCode::kUnsupported, {}};
}

}  // namespace gp::dbus
