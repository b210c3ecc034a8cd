// The entropy-coded data of a large baseline scan decoded on several threads, for libjpeg to
// take its coefficients from instead of decoding them itself (its Huffman decoding is most of a
// reduced-scale decode, and it is sequential: nothing in the data says where a block starts).
//
// The data is read a stretch (a wave) at a time, so that memory stays small, and each wave is
// cut into shares, one a thread. The first share goes on from where the true decode of the wave
// before ended; every other thread starts decoding at a guessed place in its share, in the
// guessed block of an MCU. A Huffman decode that starts in the wrong place falls into step with
// the true one after a few codes; the thread before, which decodes into the next share from
// where its own ends, finds the first block start the two decodes have in common (same bit, same
// block of the MCU), and from there on the next thread's blocks are the true ones. Where no such
// block is found the next share is decoded again in sequence, so the coefficients are always
// those of a decode from the first bit. Where the true decode meets what libjpeg decodes its own
// way (a code that matches nothing, data that runs out, fill bytes) the decoder says so, and the
// scan is left to libjpeg.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "providers/jpeg/JpegHuffman.h"

namespace gp::jpeg {

// What decoding needs to know of one block of an MCU.
struct McuBlock {
  const HuffmanTable* dc = nullptr;
  const HuffmanTable* ac = nullptr;
  int component = 0;      // its component's place in the scan, 0..3: whose DC it predicts
  bool acNeeded = false;  // false where libjpeg's reduced inverse DCT reads the DC alone
};

struct ScanLayout {
  std::vector<McuBlock> blocks;  // one MCU, 1 to 10 blocks
  std::uint64_t mcus = 0;
};

// Below this much data one thread is as fast (thread start-up, the extra decoding at each seam).
inline constexpr std::size_t kMinParallelScanBytes = 256 * 1024;

// How a scan is cut: the data a wave reads (small enough that what the threads hold, its bytes and
// the coefficients decoded from them, stays near a row-by-row decode's memory, large enough that
// the threads meet at few seams and few times: each meeting waits for every thread to be
// scheduled, see bench/results/jpeg-threads.md) and the least a thread is given of it. Tests cut small scans
// small, to meet many seams and waves.
struct ScanSplit {
  std::size_t minBytes = kMinParallelScanBytes;
  std::size_t waveBytes = 512 * 1024;
  std::size_t shareBytes = 16 * 1024;
};

class ParallelScan {
  struct Made {  // only Start makes one
    explicit Made() = default;
  };

 public:
  // Copies up to length bytes of the scan's data from offset (0: the first byte after the scan's
  // header) into dest; fewer only at the end of the file.
  using ReadBytes = std::function<std::size_t(std::uint64_t offset, std::uint8_t* dest, std::size_t length)>;

  // Starts decoding size bytes (the rest of the file) on up to threads threads and decodes the
  // first wave. Null where the scan is not worth splitting or its first wave is not decoded as
  // libjpeg would decode it: libjpeg then decodes the scan (the same coefficients, its warnings).
  static std::unique_ptr<ParallelScan> Start(ReadBytes read, std::uint64_t size, const ScanLayout& layout, int threads,
                                             const ScanSplit& split = {});
  explicit ParallelScan(Made);
  ~ParallelScan();
  ParallelScan(const ParallelScan&) = delete;
  ParallelScan& operator=(const ParallelScan&) = delete;

  // The next MCU's coefficients into blocks[0..layout.blocks.size()), zeroed by the caller, in
  // natural order, DC predicted as libjpeg predicts it; nothing past the scan's last MCU. False
  // once a later wave turns out not to decode as libjpeg would: the scan must be decoded again
  // by libjpeg alone.
  bool NextMcu(std::int16_t* const* blocks);

  struct Wave;

 private:
  // The next wave planned and handed to the threads, which decode it while the caller takes the
  // wave before (or decoded here, where no thread could be started).
  bool LaunchWave();
  // Waits for the launched wave, stitches it and makes it the one the caller takes.
  bool FinishWave();

  std::unique_ptr<Wave> wave_;
  std::vector<McuBlock> blocks_;  // the caller's copy; the threads read the wave's own
  // What the caller changes at every block, on cache lines of its own: the threads decode the
  // next wave meanwhile, and a line they read that this thread keeps writing would stall both.
  struct alignas(64) Taking {
    std::size_t piece = 0;
    const std::uint8_t* cursor = nullptr;
    std::uint64_t left = 0;  // blocks left in the current piece
    std::int32_t dc[4] = {};
  };
  Taking taking_;
  bool broken_ = false;
};

// Threads a decode may use here: the processors this process may run on, at most eight.
int ParallelScanThreads();

}  // namespace gp::jpeg
