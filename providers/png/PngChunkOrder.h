// Feeds a PNG to libspng with a misplaced colour key fixed up. A tRNS chunk for a grey or RGB
// image may come before a PLTE chunk (a suggested palette) in files from some writers; libspng
// refuses that order, while other readers honour the key. The chunks before the first IDAT are
// then served from memory in the standard order, the rest straight from the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "providers/core/FileInput.h"

namespace gp {

class PngChunkStream {
 public:
  PngChunkStream(int fd, std::uint64_t size);
  // Copies up to length bytes; returns how many (less only at end of file or on error).
  std::size_t Read(void* dest, std::size_t length);

 private:
  std::vector<std::uint8_t> prefix_;  // reordered signature and chunks, or empty
  std::size_t served_ = 0;
  FdReader rest_;
};

}  // namespace gp
