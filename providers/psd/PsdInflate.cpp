/*
 * Inflates compressed channel data in pieces of the caller's size and restores predicted rows.
 * Inflate feeds the zlib state from a buffered file reader and keeps unused input for its next
 * call; Skip runs through it to reach a later plane. Copy then forks the state at that place, with
 * a reader and buffer of its own. UndoPrediction keeps no state and works on one row after it has
 * been inflated.
 */
#include "providers/psd/PsdInflate.h"

#include <algorithm>
#include <cstring>

namespace gp {

PlaneInflater::PlaneInflater(int fd, std::uint64_t offset)
    : fd_(fd), start_(offset), reader_(std::make_unique<FdReader>(fd, offset)) {}

PlaneInflater::~PlaneInflater() {
  if (live_) inflateEnd(&stream_);
}

std::unique_ptr<PlaneInflater> PlaneInflater::Start(int fd, std::uint64_t offset) {
  std::unique_ptr<PlaneInflater> p(new PlaneInflater(fd, offset));
  // The stream was zeroed when it was made, so zlib takes its default allocator and finds no input
  // yet.
  p->live_ = inflateInit(&p->stream_) == Z_OK;
  return p->live_ ? std::move(p) : nullptr;
}

std::unique_ptr<PlaneInflater> PlaneInflater::Copy() {
  // The copy reads on from the first byte this stream has not consumed (total_in counts from the
  // stream's start, and the copy keeps counting): the bits it holds of consumed bytes are in the
  // state it copies.
  std::unique_ptr<PlaneInflater> p(new PlaneInflater(fd_, start_));
  p->consumedBefore_ = consumedBefore_;
  // total_in leaves out bytes that were buffered but not yet consumed. With a start of 1000, 200
  // bytes in ended streams and 50 in this one, the copy reads from 1250.
  p->reader_ = std::make_unique<FdReader>(fd_, start_ + consumedBefore_ + stream_.total_in);
  p->live_ = inflateCopy(&p->stream_, &stream_) == Z_OK;
  if (!p->live_) return nullptr;
  // The copied pointer leads into the other object's buffer. Clearing it makes the first Inflate
  // fill this object's own.
  p->stream_.next_in = nullptr;
  p->stream_.avail_in = 0;
  return p;
}

bool PlaneInflater::Inflate(std::uint8_t* out, std::size_t size) {
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(size);
  while (stream_.avail_out > 0) {
    if (stream_.avail_in == 0) {
      const std::size_t got = reader_->Read(input_.data(), input_.size());
      if (got == 0) return false;
      stream_.next_in = input_.data();
      stream_.avail_in = static_cast<uInt>(got);
    }
    const int result = inflate(&stream_, Z_NO_FLUSH);
    if (result == Z_STREAM_END && stream_.avail_out > 0) {
      // Some writers give each plane a stream of its own, one after another: the next begins.
      consumedBefore_ += stream_.total_in;
      if (inflateReset(&stream_) != Z_OK) return false;
      continue;
    }
    if (result != Z_OK && result != Z_STREAM_END) return false;
  }
  return true;
}

bool PlaneInflater::Skip(std::uint64_t size) {
  // Dropping 150000 bytes takes pieces of 65536, 65536 and 18928.
  std::vector<std::uint8_t> dropped(64 * 1024);
  while (size > 0) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, dropped.size()));
    if (!Inflate(dropped.data(), chunk)) return false;
    size -= chunk;
  }
  return true;
}

void UndoPrediction(std::uint8_t* row, std::size_t width, int depth, std::uint8_t* scratch) {
  if (depth == 8) {
    // Sums wrap within the byte: 250 and a difference of 10 give 4.
    for (std::size_t x = 1; x < width; ++x) row[x] = static_cast<std::uint8_t>(row[x] + row[x - 1]);
  } else if (depth == 16) {
    for (std::size_t x = 1; x < width; ++x) {
      // Samples are big-endian and added whole, so a carry reaches the high byte: 00FF plus 0001
      // is 0100.
      const unsigned left = row[2 * x - 2] << 8 | row[2 * x - 1];
      const unsigned value = (left + (row[2 * x] << 8 | row[2 * x + 1])) & 0xFFFF;
      row[2 * x] = static_cast<std::uint8_t>(value >> 8);
      row[2 * x + 1] = static_cast<std::uint8_t>(value);
    }
  } else if (depth == 32) {
    const std::size_t bytes = width * 4;
    for (std::size_t i = 1; i < bytes; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - 1]);
    // For two pixels, the second sample gathers bytes 1, 3, 5 and 7 of the row.
    for (std::size_t x = 0; x < width; ++x)
      for (std::size_t b = 0; b < 4; ++b) scratch[x * 4 + b] = row[b * width + x];
    std::memcpy(row, scratch, bytes);
  }
}

}  // namespace gp
