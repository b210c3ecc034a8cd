/*
 * Fills the thumbnail cache for whole folders and reports the tally. The paths are first walked
 * into one flat list of files; worker threads then take indexes from a shared counter, bring each
 * file's flavours up to date and count the outcome in atomics. The calling thread meanwhile draws
 * the progress and watches the stop flag, which the SIGINT handler sets and the walk and the
 * workers read too. The totals are put together after all workers have been joined, then printed
 * and turned into an exit status.
 */
#include "tools/thumb/FillCache.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/vcl/Graphics.h"
#include "platform/windows/Ole32.h"
#include "providers/core/Registry.h"
#include "service/CacheStores.h"
#include "service/ThumbnailService.h"
#include "service/cache/ThumbnailCache.h"
#include "shellthumb/ShellFunctions.h"

namespace gp::thumb {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Does nothing but store to a lock-free atomic, as little else is allowed inside a signal handler;
// the loops that read the flag do the actual stopping.
void OnInterrupt(int) { stopRequested.store(true); }

// SIGINT asks the filler to stop for as long as it runs; the previous handler comes back after.
class InterruptGuard {
 public:
  InterruptGuard() {
    // Cleared before the handler is installed, so an interrupt from an earlier run does not stop
    // this one and a new one is not wiped out.
    stopRequested.store(false);
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Reads in flight restart: a request interrupted half-way must not be recorded as a failure.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &previous_);
  }
  ~InterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction previous_ {};
};

// Counts the cores this process may run on, which can be fewer than the machine has. The fallback
// may report 0 when the number is unknown, hence the lower bound of 1.
int CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Normalising works on the text alone: "." and ".." are folded without looking at links on disk.
// If no absolute path can be made, the path is used as given.
std::string Absolute(const std::string& path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

bool IsHidden(const fs::path& path) {
  const std::string name = path.filename().string();
  return name.size() > 1 && name[0] == '.';
}

// Rounds to the nearest second and prints hours, minutes and seconds: 3725.4 becomes 1:02:05.
std::string Duration(double seconds) {
  const auto whole = static_cast<long long>(seconds + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  return text;
}

enum class Outcome { kWritten, kFresh, kFailed, kSkipped, kNotStored };

struct FileResult {
  Outcome outcome;
  int error = 0;  // why an entry was not stored
};

// The flavours not yet fresh are made largest first: the first is rendered through the shell
// (which records it), each smaller one is made from the entry just written, so one decode serves
// them all. A flavour whose larger entry could not be stored gets a render of its own.
FileResult FillOne(const std::string& path, std::vector<thumbcache::Flavour> flavours) {
  const thumbcache::CachedFile file(path, true, IsScalableDrawing);
  if (!file.Readable() || !file.InCache()) return {Outcome::kSkipped};
  std::erase_if(flavours, [&file](thumbcache::Flavour flavour) { return file.IsFresh(flavour); });
  if (flavours.empty()) return {Outcome::kFresh};
  std::sort(flavours.begin(), flavours.end(), [](thumbcache::Flavour a, thumbcache::Flavour b) {
    return thumbcache::FlavourSide(a) > thumbcache::FlavourSide(b);
  });
  for (const thumbcache::Flavour flavour : flavours) {
    const int side = thumbcache::FlavourSide(flavour);
    const Box box{side, side};
    // Built anew in each round, after the round before has stored its larger entry, which this
    // lookup may then answer from.
    const thumbcache::CachedFile now(path, true, IsScalableDrawing);
    Picture picture;
    const thumbcache::Answer answer = now.Lookup(box, picture);
    if (answer == thumbcache::Answer::kKnownFailure) return {Outcome::kFailed};
    if (answer == thumbcache::Answer::kHit) {
      // A hit already holds the picture, so it only has to be stored for this box, without a
      // render.
      if (const int error = now.Remember(box, &picture)) return {Outcome::kNotStored, error};
      continue;
    }
    // The result is dropped on purpose: it clears an outcome left by an earlier request, so the
    // one taken after the extraction belongs to this flavour.
    service::TakeCacheStoreOutcome();
    TBitmap bitmap;
    const bool made = ExtractShellThumbnail(FileSystemToWide(path), bitmap, side, side, true);
    const thumbcache::StoreOutcome stored = service::TakeCacheStoreOutcome();
    // Tested before the render's own result, so a storing problem is reported with its reason
    // rather than as a failed thumbnail. It ends the work on this file, smaller flavours included.
    if (stored.attempted && stored.error != 0) return {Outcome::kNotStored, stored.error};
    if (!made) return {Outcome::kFailed};
  }
  return {Outcome::kWritten};
}

}  // namespace

// Lists the regular files under the paths, in the order given. Paths that do not exist go to
// missing as the user typed them; other things that are neither file nor folder only raise
// skipped. An interrupt ends the walk early with what was found so far.
std::vector<std::string> WalkFiles(const std::vector<std::string>& paths, std::size_t& skipped,
                                   std::vector<std::string>& missing) {
  std::vector<std::string> files;
  for (const std::string& given : paths) {
    const fs::path root = Absolute(given);
    std::error_code error;
    // The link itself is examined here, so a named link to a file is counted as skipped, while a
    // link to a folder passes the directory test below.
    const fs::file_status status = fs::symlink_status(root, error);
    if (fs::is_regular_file(status)) {
      files.push_back(root.string());
      continue;
    }
    // A folder named on the command line is walked even when it is a link or hidden.
    if (!fs::is_directory(root, error)) {
      if (!fs::exists(status)) {
        missing.push_back(given);
      } else {
        ++skipped;
      }
      continue;
    }
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    for (const fs::recursive_directory_iterator end; !error && it != end && !stopRequested.load();
         it.increment(error)) {
      const fs::file_status entry = it->symlink_status(error);
      if (fs::is_directory(entry)) {
        // A hidden folder below the root is not entered, and it is not counted either; hidden
        // files are still listed.
        if (IsHidden(it->path())) it.disable_recursion_pending();
      } else if (fs::is_regular_file(entry)) {
        files.push_back(it->path().string());
      } else {
        ++skipped;  // links (never followed out of the tree), sockets, pipes, devices
      }
    }
  }
  return files;
}

FillSummary FillCache(const FillRequest& request, const FillOptions& options, std::ostream& progress) {
  // Created before the walk, so that Ctrl+C already works while a large tree is being listed.
  const InterruptGuard guard;
  FillSummary summary;
  const std::vector<std::string> files = WalkFiles(request.paths, summary.skipped, summary.missing);
  summary.found = files.size() + summary.skipped;
  std::atomic<std::size_t> next{0}, done{0}, written{0}, fresh{0}, failed{0}, skipped{0}, notStored{0};
  std::mutex reasonsMutex;
  std::set<int> reasons;
  const auto worker = [&] {
    // Every thread that asks the shell has OLE initialised, as the window's does.
    OleInitialize(nullptr);
    // The stop flag is read before an index is taken, and fetch_add gives each index to one worker
    // only, so no file is done twice.
    for (std::size_t i; !stopRequested.load() && (i = next.fetch_add(1)) < files.size();) {
      const FileResult result = FillOne(files[i], request.flavours);
      switch (result.outcome) {
        case Outcome::kWritten: ++written; break;
        case Outcome::kFresh: ++fresh; break;
        case Outcome::kFailed: ++failed; break;
        case Outcome::kSkipped: ++skipped; break;
        case Outcome::kNotStored: {
          ++notStored;
          // The counters are atomic but the set is not, so it needs the lock. It keeps each error
          // number once, however many files met it.
          const std::lock_guard lock(reasonsMutex);
          reasons.insert(result.error);
          break;
        }
      }
      // Raised after the outcome has been counted, so the waiting loop does not end before the
      // last file is tallied.
      const std::size_t count = ++done;
      if (options.onFile) options.onFile(count);
    }
    OleUninitialize();
  };
  const int wanted = options.workers > 0 ? options.workers : CoresAvailable();
  const auto count = static_cast<std::size_t>(std::max(1, wanted));
  std::vector<std::thread> workers;
  // No more threads than files, but at least one: 8 cores and 3 files give 3 threads. With an
  // empty list the single worker ends at once.
  for (std::size_t w = 0; w < std::min(count, std::max<std::size_t>(files.size(), 1)); ++w)
    workers.emplace_back(worker);

  const auto start = std::chrono::steady_clock::now();
  // This thread watches for Ctrl+C, so that the requests in flight end at once rather than at
  // their deadline, and shows the progress on a terminal.
  for (auto shown = start; done.load() < files.size() && !stopRequested.load();) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto now = std::chrono::steady_clock::now();
    if (!options.showProgress || now - shown < std::chrono::milliseconds(250)) continue;
    shown = now;
    const double seconds = std::chrono::duration<double>(now - start).count();
    const std::size_t finished = done.load();
    // The time left assumes the average rate so far: 200 of 1000 files after 10 seconds is 20
    // files/s, so 800 more take 0:00:40.
    const double rate = seconds > 0 ? static_cast<double>(finished) / seconds : 0;
    progress << "\r" << finished << " of " << files.size() << " files, " << static_cast<long long>(rate) << " files/s, "
             << (rate > 0 ? Duration(static_cast<double>(files.size() - finished) / rate) : std::string("--:--:--"))
             << " left   " << std::flush;
  }
  if (options.showProgress) progress << "\n";
  // Must come before the joins, which would otherwise wait for the requests in flight. Cancelling
  // is switched off again only when no worker is left to start a request.
  if (stopRequested.load()) CancelThumbnailRequests(true);
  for (std::thread& t : workers) t.join();
  CancelThumbnailRequests(false);

  summary.written = written;
  summary.fresh = fresh;
  summary.failed = failed;
  summary.skipped += skipped;
  summary.notStored = notStored;
  for (const int reason : reasons) summary.notStoredBecause.emplace_back(std::strerror(reason));
  // Files skipped by workers are already in done, so only the walk's skips are added. With 10
  // files done, 2 of them skipped, and 3 skipped in the walk: 10 + 5 - 2 = 13, which equals found.
  summary.done = done.load() + summary.skipped - skipped.load();
  // A stop during the walk counts as interrupted even if all listed files were done, since the
  // list may be incomplete.
  summary.interrupted = stopRequested.load() || done.load() < files.size();
  return summary;
}

// Runs the fill and returns the exit status: 1 without a cache folder, after an interrupt, when
// nothing could be stored or when a path was missing, otherwise 0. Files without a thumbnail show
// up in the summary but do not change the status by themselves.
int RunFillCache(const FillRequest& request, std::ostream& out, std::ostream& err) {
  if (thumbcache::CacheRoot().empty()) {
    err << "No thumbnail cache: neither XDG_CACHE_HOME nor HOME names a folder\n";
    return 1;
  }
  FillOptions options;
  options.showProgress = ::isatty(STDERR_FILENO) == 1;
  const FillSummary summary = FillCache(request, options, err);
  for (const std::string& path : summary.missing)
    err << "glimmerpane-thumb: " << path << ": No such file or directory\n";
  if (summary.interrupted)
    out << summary.done << " of " << summary.found << " files done: ";
  else
    out << summary.found << " files: ";
  out << summary.written << " written, " << summary.fresh << " already fresh, " << summary.failed << " failed, "
      << summary.skipped << " skipped";
  if (summary.notStored > 0) {
    out << ", " << summary.notStored << " not stored (";
    for (std::size_t i = 0; i < summary.notStoredBecause.size(); ++i)
      out << (i > 0 ? "; " : "") << summary.notStoredBecause[i];
    out << ")";
  }
  out << "\n";
  if (summary.interrupted) {
    err << "Interrupted; run again to go on where it stopped.\n";
    return 1;
  }
  // Nothing could be stored at all (a full or read-only cache): the run did not do its work.
  if (summary.notStored > 0 && summary.written == 0 && summary.failed == 0) {
    err << "No thumbnail could be stored in " << thumbcache::CacheRoot() << "\n";
    return 1;
  }
  return summary.missing.empty() ? 0 : 1;
}

}  // namespace gp::thumb
