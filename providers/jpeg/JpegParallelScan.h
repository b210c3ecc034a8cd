// The entropy-coded data of a large baseline scan decoded on several threads, for libjpeg to
// take its coefficients from instead of decoding them itself (its Huffman decoding is most of a
// reduced-scale decode, and it is sequential: nothing in the data says where a block starts).
//
// Each thread starts decoding at a guessed place in its share of the data, in the guessed
// block of an MCU. A Huffman decode that starts in the wrong place falls into step with the true
// one after a few codes; the thread before, which decodes into the next share from where its
// own ends, finds the first block start the two decodes have in common (same bit, same block of
// the MCU), and from there on the next thread's blocks are the true ones. Where no such block
// is found that thread's share is decoded again in sequence, so the coefficients are always those
// of a decode from the first bit; scans libjpeg would decode differently (a code that matches
// nothing, data that runs out) are given back to libjpeg whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "providers/jpeg/JpegHuffman.h"

namespace gp::jpeg {

// What decoding needs to know of one block of an MCU.
struct McuBlock {
  const HuffmanTable* dc = nullptr;
  const HuffmanTable* ac = nullptr;
  int component = 0;       // its component's place in the scan, 0..3: whose DC it predicts
  bool acNeeded = false;   // false where libjpeg's reduced inverse DCT reads the DC alone
};

struct ScanLayout {
  std::vector<McuBlock> blocks;  // one MCU, 1 to 10 blocks
  std::uint64_t mcus = 0;
};

// Sizes below which one thread is as fast (thread start-up, the extra decoding near each seam).
inline constexpr std::size_t kMinParallelScanBytes = 256 * 1024;
inline constexpr std::size_t kMinBytesPerThread = 128 * 1024;

class ParallelScan {
 public:
  // data: from the first byte after the scan's header to the end of the file. threads: at most
  // this many. Null when the scan is not worth splitting or does not decode cleanly: libjpeg
  // then decodes it (the same coefficients, its own warnings).
  static std::unique_ptr<ParallelScan> Decode(std::span<const std::uint8_t> data, const ScanLayout& layout,
                                              int threads, std::size_t minBytes = kMinParallelScanBytes);
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  // The next MCU's coefficients into blocks[0..layout.blocks.size()), zeroed by the caller, in
  // natural order, DC predicted as libjpeg predicts it. Nothing past the scan's last MCU.
  void NextMcu(std::int16_t* const* blocks);

  struct Seam;
  struct Piece;

 private:
  ParallelScan();

  std::vector<McuBlock> blocks_;
  std::vector<Piece> pieces_;          // the stretches of decoded blocks, in scan order
  std::vector<std::unique_ptr<std::uint8_t[]>> storage_;
  std::size_t piece_ = 0;
  const std::uint8_t* cursor_ = nullptr;
  std::uint64_t left_ = 0;             // blocks left in the current piece
  std::int32_t dc_[4] = {};
};

// Threads a decode may use here: the processors this process may run on, at most eight.
int ParallelScanThreads();

}  // namespace gp::jpeg
