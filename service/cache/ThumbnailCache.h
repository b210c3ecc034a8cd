// The shell's side of the freedesktop.org thumbnail cache for one file: answering a request from
// an entry when one is valid and large enough, and recording what a fresh render gave.
// Nothing here ever fails a request: a missing, unwritable or damaged cache is a miss.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "providers/core/ThumbnailProvider.h"
#include "service/cache/CacheLocation.h"

namespace gp::thumbcache {

enum class Answer { kMiss, kHit, kKnownFailure };

// What the last Remember on this thread did, for callers that reach the cache through the shell
// (the filler, the desktop's thumbnail service) and must know whether an entry is in place.
struct StoreOutcome {
  bool attempted = false;  // a picture or a failure was to be recorded
  int error = 0;           // 0: the entry is in place (ours, or another program's valid one)
};
// Returns the outcome and forgets it.
StoreOutcome TakeStoreOutcome();

class CachedFile {
 public:
  // Looks at the file once: its modification time, size and first bytes. The cache stays out
  // of the request for a file it cannot read, one inside the cache folder, or without a cache.
  // useCache false keeps the cache out whatever the file (the first bytes are still read).
  // isDrawing tells from the first bytes whether the file is a drawing, whose stored size was
  // fitted by enlarging too (the caller knows the formats; the cache does not).
  using DrawingTest = bool (*)(std::span<const std::uint8_t> head);
  CachedFile(const std::string& absolutePath, bool useCache, DrawingTest isDrawing);

  bool InCache() const { return active_; }
  bool Readable() const { return readable_; }
  std::span<const std::uint8_t> Head() const { return head_; }

  // kHit fills out with the entry fitted into box as a fresh render would be.
  Answer Lookup(Box box, Picture& out) const;
  // After a fresh render: the picture (written when box is a flavour's square), or nullptr
  // for a file that has no thumbnail (a failure entry). Another program's valid entry for the
  // flavour is kept, never replaced. 0 when the entry is in place (or there was nothing to
  // write), else the errno that kept it out.
  int Remember(Box box, const Picture* picture) const;
  // The filler's question: does this flavour hold a valid entry, or a valid failure entry?
  bool IsFresh(Flavour flavour) const;

 private:
  struct Entry;
  bool ReadValid(const std::string& folderName, Entry& entry) const;
  // Whether the flavour's entry serves box; out (when given) receives it fitted.
  bool Hit(Flavour flavour, Box box, Picture* out) const;
  // Another program's entry that is valid for the flavour.
  bool HoldsOthersEntry(Flavour flavour) const;
  int Write(const std::string& folderName, const Picture& picture, bool withMime) const;

  std::string path_;
  std::string root_;
  std::string uri_;
  std::string name_;
  std::int64_t mtime_ = 0;
  std::uint64_t size_ = 0;
  bool scalable_ = false;
  bool readable_ = false;
  bool active_ = false;
  std::vector<std::uint8_t> head_;
};

}  // namespace gp::thumbcache
