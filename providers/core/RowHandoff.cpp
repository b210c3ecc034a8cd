/*
 * A ring of batches under one mutex, where two counters that only grow mark the positions:
 * published_ for the producer, released_ for the consumer. Rows are written and read outside the
 * lock, so one thread a side must pair Fill with Publish, and Take with Release.
 */
#include "providers/core/RowHandoff.h"

#include <algorithm>

namespace gp {

RowHandoff::RowHandoff(std::size_t rowBytes, int rowsPerBatch, int batches)
    : rowBytes_(rowBytes), rowsPerBatch_(rowsPerBatch), batches_(static_cast<std::size_t>(std::max(batches, 2))) {
  for (RowBatch& batch : batches_) {
    batch.bytes.resize(rowBytes * static_cast<std::size_t>(rowsPerBatch));
    batch.rows.reserve(static_cast<std::size_t>(rowsPerBatch));
  }
}

RowBatch* RowHandoff::Fill() {
  std::unique_lock lock(mutex_);
  // With 3 batches, 5 published and 2 released, this waits; one Release frees slot 5 % 3 = 2.
  changed_.wait(lock, [this] { return stopped_ || published_ - released_ < batches_.size(); });
  if (stopped_) return nullptr;
  RowBatch& batch = batches_[published_ % batches_.size()];
  batch.rows.clear();
  return &batch;
}

void RowHandoff::Publish() {
  {
    std::lock_guard lock(mutex_);
    ++published_;
  }
  changed_.notify_all();
}

void RowHandoff::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

RowBatch* RowHandoff::Take() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return closed_ || released_ < published_; });
  // Tests the counters, not closed_, so batches published before Close still come out.
  if (released_ == published_) return nullptr;
  return &batches_[released_ % batches_.size()];
}

void RowHandoff::Release() {
  {
    std::lock_guard lock(mutex_);
    ++released_;
  }
  changed_.notify_all();
}

void RowHandoff::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

}  // namespace gp
