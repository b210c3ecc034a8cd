// Rows made on one thread and used on another, in order: the producer fills batches of rows
// and the consumer takes them as they come, so that decoding one batch and using the one before
// run at once. A few batches are held at most (the producer waits for a free one), so memory
// stays a few hundred KiB whatever the image's size.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace gp {

struct RowBatch {
  struct Row {
    int y = 0;     // the source row
    int pass = 0;  // the Adam7 pass, 0 for a plain image
  };
  std::vector<std::uint8_t> bytes;  // rows of RowHandoff::RowBytes() each
  std::vector<Row> rows;            // what each holds, in order
  std::uint8_t* RowAt(std::size_t index, std::size_t rowBytes) { return bytes.data() + index * rowBytes; }
};

class RowHandoff {
 public:
  // batches of rowsPerBatch rows of rowBytes each; at least two batches.
  RowHandoff(std::size_t rowBytes, int rowsPerBatch, int batches);

  std::size_t RowBytes() const { return rowBytes_; }
  int RowsPerBatch() const { return rowsPerBatch_; }

  // Producer: an empty batch to fill (rows cleared), or nullptr once the consumer has stopped.
  RowBatch* Fill();
  // Producer: hands the batch Fill gave over to the consumer.
  void Publish();
  // Producer: no batch follows.
  void Close();

  // Consumer: the next batch, or nullptr once the producer has closed and every batch was taken.
  RowBatch* Take();
  // Consumer: the batch Take gave is used up.
  void Release();
  // Consumer: it takes no more; the producer's next Fill returns nullptr.
  void Stop();

 private:
  std::size_t rowBytes_;
  int rowsPerBatch_;
  std::vector<RowBatch> batches_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t published_ = 0;  // batches handed over, ever
  std::size_t released_ = 0;   // batches used up, ever
  bool closed_ = false;
  bool stopped_ = false;
};

}  // namespace gp
