// glimmerpane-thumb --fill-cache: writes the missing or stale cache entries of whole folders, one
// worker per core, each asking the shell as the window does.
#pragma once

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tools/thumb/CommandLine.h"

namespace gp::thumb {

struct FillSummary {
  std::size_t found = 0;                      // files the walk met
  std::size_t done = 0;                       // of those, the ones finished (all of them unless interrupted)
  std::size_t written = 0;                    // every flavour asked for is stored
  std::size_t fresh = 0;                      // a valid entry (or failure entry) was there already
  std::size_t failed = 0;                     // no thumbnail; recorded as a failure entry
  std::size_t skipped = 0;                    // unreadable, not a regular file, a link, or inside the cache
  std::size_t notStored = 0;                  // rendered (or failed) but the cache refused the entry
  std::vector<std::string> notStoredBecause;  // the system's words for why ("No space left on device")
  std::vector<std::string> missing;           // paths named that do not exist
  bool interrupted = false;
};

struct FillOptions {
  int workers = 0;                               // 0: one per core this process may run on
  bool showProgress = false;                     // a progress line (on a terminal)
  std::function<void(std::size_t done)> onFile;  // after each file, for tests
};

// The regular files under paths: folders recursively, hidden ones only when named, symbolic
// links never followed (each counts as skipped). A path named that does not exist goes to missing.
std::vector<std::string> WalkFiles(const std::vector<std::string>& paths, std::size_t& skipped,
                                   std::vector<std::string>& missing);

// Runs until every file is done or SIGINT arrives; then the requests in flight are given up (not
// recorded as failures) and the rest left for the next run, which skips what is fresh.
FillSummary FillCache(const FillRequest& request, const FillOptions& options, std::ostream& progress);

// The command: summary on out, exit 0 when it ran (failures are counted, not fatal); 1 when
// interrupted, when a path named does not exist, or when no entry could be stored.
int RunFillCache(const FillRequest& request, std::ostream& out, std::ostream& err);

}  // namespace gp::thumb
