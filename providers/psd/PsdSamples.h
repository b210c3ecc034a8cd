// The merged composite's channel planes, read row by row (raw, PackBits, or ZIP with or without
// prediction), and their samples brought to 8 bits. Each plane is read through a reader of its own, so a row of every
// channel is at hand without holding a plane.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "providers/core/FileInput.h"
#include "providers/psd/PsdInflate.h"
#include "providers/psd/PsdLayout.h"

namespace gp {

class PsdPlanes {
 public:
  // The first `planes` channels of the composite; false, with the reason in failure, when its
  // compression is unknown, its row table is out of bounds or its ZIP stream cannot hold them.
  bool Open(int fd, std::uint64_t fileSize, const PsdLayout& layout, int planes, std::string& failure);
  std::size_t RowBytes() const { return rowBytes_; }
  // The next row of plane p as stored (RowBytes() bytes); false when the file ends before it.
  bool NextRow(int plane, std::uint8_t* out);

 private:
  bool OpenZip(int fd, std::uint64_t dataAt, std::uint64_t fileSize, int planes, std::string& failure);

  struct Plane {
    std::unique_ptr<FdReader> reader;
    std::unique_ptr<PlaneInflater> inflater;  // ZIP
    std::uint32_t row = 0;
  };
  std::vector<Plane> planes_;
  std::vector<std::uint32_t> counts_;  // PackBits: each row's packed length, plane by plane
  bool packed_ = false;
  bool predicted_ = false;  // ZIP with prediction
  int depth_ = 8;
  std::size_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t rowBytes_ = 0;
  std::vector<std::uint8_t> packedRow_;  // PackBits: a row as stored; prediction: scratch
};

// Stored samples of one row (8, 16 or 32 bits, big-endian) as 8-bit values. linear: 32-bit
// samples are linear light (Photoshop's 32-bit documents) and are given the sRGB curve.
void SamplesTo8Bit(const std::uint8_t* stored, int depth, std::size_t count, bool linear, std::uint8_t* out);

}  // namespace gp
