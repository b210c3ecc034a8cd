// A zlib inflate stream over one channel plane of a ZIP-compressed composite, reading the file
// from where the plane's data begins. The composite's planes follow one another in a single
// stream (or in streams one after another, as some writers make them): each plane gets a copy
// of the stream's state at its first byte, so that rows of every plane can be read side by side
// without holding a plane in memory.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "providers/core/FileInput.h"

namespace gp {

class PlaneInflater {
 public:
  // A stream whose compressed bytes start at offset of the file.
  static std::unique_ptr<PlaneInflater> Start(int fd, std::uint64_t offset);
  ~PlaneInflater();
  PlaneInflater(const PlaneInflater&) = delete;
  PlaneInflater& operator=(const PlaneInflater&) = delete;

  // A second stream at this one's place, reading on from the same file position.
  std::unique_ptr<PlaneInflater> Copy();

  // Exactly size bytes of the stream into out; false when it ends, breaks or the file does first.
  bool Inflate(std::uint8_t* out, std::size_t size);
  // Inflates and drops size bytes.
  bool Skip(std::uint64_t size);

 private:
  PlaneInflater(int fd, std::uint64_t offset);

  int fd_;
  std::uint64_t start_;               // the file offset of the stream's first compressed byte
  std::uint64_t consumedBefore_ = 0;  // bytes of the streams that ended before this one
  z_stream stream_{};
  bool live_ = false;  // inflateInit or inflateCopy succeeded: inflateEnd is owed
  std::unique_ptr<FdReader> reader_;
  std::vector<std::uint8_t> input_ = std::vector<std::uint8_t>(16 * 1024);
};

// Undoes Photoshop's prediction of one row in place: 8 and 16 bits are differences from the
// sample to the left; 32-bit rows hold their samples' bytes in four planes (every first byte,
// then every second ...), differenced byte by byte across the row, and are put back in order.
// scratch holds at least the row's bytes.
void UndoPrediction(std::uint8_t* row, std::size_t width, int depth, std::uint8_t* scratch);

}  // namespace gp
