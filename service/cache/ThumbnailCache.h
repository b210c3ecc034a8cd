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
  // for a file that has no thumbnail (a failure entry).
  void Remember(Box box, const Picture* picture) const;
  // The filler's question: does this flavour hold a valid entry, or a valid failure entry?
  bool IsFresh(Flavour flavour) const;

 private:
  struct Entry;
  bool ReadValid(const std::string& entryPath, Entry& entry) const;
  // Whether the flavour's entry serves box; out (when given) receives it fitted.
  bool Hit(Flavour flavour, Box box, Picture* out) const;
  bool Write(const std::string& folder, const std::string& entryPath, const Picture& picture, bool withMime) const;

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
