#include "providers/jpeg/JpegParallelScan.h"

#include <sched.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <new>
#include <thread>

namespace gp::jpeg {

struct ParallelScan::Piece {
  const std::uint8_t* at;
  std::uint64_t blocks;
};

namespace {

// Block starts kept of each share's decode, to meet the decode from the share before: the two
// fall into step within a few hundred blocks; later than this the share is decoded again.
constexpr std::size_t kMaxBlockStarts = 4096;
// A block as stored: its DC difference, then (where the AC coefficients are needed) their count
// and each one's place and value.
constexpr std::size_t kMaxBlockBytes = 2 + 1 + 63 * 3;
constexpr std::size_t kMaxStreamBytes = 16u << 20;  // a share's blocks; past it, libjpeg decodes
constexpr int kMaxThreads = 8;

// Decoded blocks of one share, in the order they were decoded.
class BlockStream {
 public:
  // Room for about bytes, taken (and faulted in) only as it is written.
  void Reserve(std::size_t bytes) {
    capacity_ = std::clamp<std::size_t>(bytes, kMaxBlockBytes, kMaxStreamBytes);
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
    size_ = 0;
  }
  // Room for one more block; null once the stream would pass kMaxStreamBytes.
  std::uint8_t* Room() {
    if (capacity_ - size_ >= kMaxBlockBytes) return data_.get() + size_;
    const std::size_t wanted = std::max<std::size_t>(capacity_ * 2, 64 * 1024);
    if (wanted > kMaxStreamBytes) return nullptr;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
    if (size_ > 0) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = wanted;
    return data_.get() + size_;
  }
  void Commit(const std::uint8_t* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
  std::size_t Size() const { return size_; }
  const std::uint8_t* Data() const { return data_.get(); }
  std::unique_ptr<std::uint8_t[]> Release() { return std::move(data_); }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Where a block's decoding began: the bit (counted from the scan's first data bit), the block's
// place among the share's decoded blocks and in its stream, and the block of the MCU it was
// decoded as.
struct BlockStart {
  std::uint64_t position = 0;
  std::uint64_t block = 0;
  std::uint32_t offset = 0;
  std::uint8_t phase = 0;
};

// A code that matched nothing, at the start of the block numbered block.
struct BadCode {
  std::uint64_t position;
  std::uint64_t block;
};

enum class Stop {
  kSeam,   // at the first block start inside the next share
  kEnd,    // the data ended, or a block would have run past it
  kLimit,  // more blocks than the scan has, or more memory than allowed
};

struct Share {
  std::uint64_t base = 0;  // bit position of its first byte
  std::uint64_t next = 0;  // that of the next share's (the end of the data for the last)
  BitReader reader;
  int phase = 0;
  std::uint64_t blocks = 0;
  BlockStream stream;
  std::vector<BlockStart> starts;
  std::vector<BadCode> bad;
  Stop stop = Stop::kLimit;

  // The decode carried on from where it stopped at the seam, until it met a later share's.
  BlockStream seam;
  std::uint64_t seamBlocks = 0;
  int metShare = -1;
  BlockStart metAt;
};

// Decodes one block into out (advanced past it); false on a code that matches nothing. The
// reader is worked on as a local copy: written bytes could alias it, which would keep every
// bit count in memory.
template <bool kStoreAc>
bool DecodeBlockAs(BitReader& shared, const McuBlock& block, std::uint8_t*& where) {
  BitReader reader = shared;
  std::uint8_t* out = where;
  reader.Ensure();
  int symbol = 0;
  int value = 0;
  // DC symbols are size categories; libjpeg refuses tables with any above 15.
  if (!block.dc->DecodeValue(reader, symbol, value) || symbol > 15) return false;
  const auto difference = static_cast<std::int16_t>(value);
  std::memcpy(out, &difference, 2);
  out += 2;
  std::uint8_t* const count = out;
  if (kStoreAc) ++out;
  for (int k = 1; k < 64; ++k) {
    reader.Ensure();
    if (!block.ac->DecodeValue(reader, symbol, value)) return false;
    const int run = symbol >> 4;
    if ((symbol & 15) != 0) {
      k += run;
      if (kStoreAc) {
        const auto coefficient = static_cast<std::int16_t>(value);
        out[0] = kNaturalOrder[static_cast<std::size_t>(k)];
        std::memcpy(out + 1, &coefficient, 2);
        out += 3;
      }
    } else {
      if (run != 15) break;
      k += 15;
    }
  }
  if (kStoreAc) *count = static_cast<std::uint8_t>((out - count - 1) / 3);
  shared = reader;
  where = out;
  return true;
}

bool DecodeBlock(BitReader& reader, const McuBlock& block, std::uint8_t*& out) {
  return block.acNeeded ? DecodeBlockAs<true>(reader, block, out) : DecodeBlockAs<false>(reader, block, out);
}

struct Job {
  const ScanLayout& layout;
  std::uint64_t endBits;    // data bits before the marker that ends the scan
  std::uint64_t maxBlocks;  // blocks in the scan
};

// The share's own decode, from its first bit as the first block of an MCU (true only for the
// first share) to the first block start in the next share.
void DecodeShare(Share& share, const Job& job, bool first) {
  const std::size_t perMcu = job.layout.blocks.size();
  for (;;) {
    const std::uint64_t position = share.base + share.reader.Position();
    if (position >= share.next) {
      share.stop = share.next >= job.endBits ? Stop::kEnd : Stop::kSeam;
      return;
    }
    std::uint8_t* const room = share.stream.Room();
    if (share.blocks >= job.maxBlocks || room == nullptr) {
      share.stop = Stop::kLimit;
      return;
    }
    if (!first && share.starts.size() < kMaxBlockStarts) {
      share.starts.push_back({position, share.blocks, static_cast<std::uint32_t>(share.stream.Size()),
                              static_cast<std::uint8_t>(share.phase)});
    }
    std::uint8_t* out = room;
    if (!DecodeBlock(share.reader, job.layout.blocks[static_cast<std::size_t>(share.phase)], out)) {
      share.bad.push_back({position, share.blocks});
      if (first) {
        share.stop = Stop::kEnd;
        return;
      }
      // A guess gone wrong: guess again one bit on.
      share.reader.Ensure();
      share.reader.Skip(1);
      share.phase = 0;
      continue;
    }
    if (share.base + share.reader.Position() > job.endBits) {
      share.stop = Stop::kEnd;
      return;
    }
    share.stream.Commit(out);
    ++share.blocks;
    share.phase = static_cast<int>((static_cast<std::size_t>(share.phase) + 1) % perMcu);
  }
}

// Carries the true decode of shares[index] on past its seam until a block start of a later
// share's decode is the one it has reached.
void CrossSeam(std::vector<Share>& shares, std::size_t index, const Job& job) {
  Share& share = shares[index];
  const std::size_t perMcu = job.layout.blocks.size();
  std::size_t other = index;
  std::size_t next = 0;
  for (;;) {
    const std::uint64_t position = share.base + share.reader.Position();
    while (other + 1 < shares.size() && shares[other + 1].base <= position) {
      ++other;
      next = 0;
    }
    if (other > index) {
      const std::vector<BlockStart>& starts = shares[other].starts;
      while (next < starts.size() && starts[next].position < position) ++next;
      if (next < starts.size() && starts[next].position == position && starts[next].phase == share.phase) {
        share.metShare = static_cast<int>(other);
        share.metAt = starts[next];
        return;
      }
    }
    std::uint8_t* const room = share.seam.Room();
    if (position >= job.endBits || share.seamBlocks >= job.maxBlocks || room == nullptr) return;
    std::uint8_t* out = room;
    if (!DecodeBlock(share.reader, job.layout.blocks[static_cast<std::size_t>(share.phase)], out)) return;
    if (share.base + share.reader.Position() > job.endBits) return;
    share.seam.Commit(out);
    ++share.seamBlocks;
    share.phase = static_cast<int>((static_cast<std::size_t>(share.phase) + 1) % perMcu);
  }
}

struct Split {
  std::size_t offset;
  std::uint64_t dataBytes;  // data bytes before it
};

// Where the data ends (its first marker) and where to cut it into shares: never between a 0xFF
// and its stuffed zero, so that every decode counts the same data bits before a cut. False for
// data libjpeg reads its own way.
bool PlanShares(std::span<const std::uint8_t> data, int shares, std::vector<Split>& splits,
                std::uint64_t& endBits) {
  const std::uint8_t* const bytes = data.data();
  const std::size_t size = data.size();
  // Runs of stuffing: the offset after each, and the bytes that are not data up to there.
  std::vector<std::pair<std::size_t, std::uint64_t>> stuffing;
  std::uint64_t extra = 0;
  std::size_t end = size;
  for (std::size_t at = 0; at < size;) {
    const void* found = std::memchr(bytes + at, 0xFF, size - at);
    if (found == nullptr) break;
    const auto ff = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes);
    std::size_t after = ff + 1;
    while (after < size && bytes[after] == 0xFF) ++after;
    if (after < size && bytes[after] == 0x00) {
      // Fill bytes before a stuffed zero break the rules; libjpeg's fast path takes them for a
      // marker and leaves what it decoded past them in the blocks its slow path then redoes.
      if (after - ff > 1) return false;
      extra += 1;
      at = after + 1;
      stuffing.emplace_back(at, extra);
    } else {
      end = ff;
      break;
    }
  }
  endBits = (static_cast<std::uint64_t>(end) - extra) * 8;
  splits.clear();
  splits.push_back({0, 0});
  for (int k = 1; k < shares; ++k) {
    std::size_t offset = end / static_cast<std::size_t>(shares) * static_cast<std::size_t>(k);
    while (offset < end && bytes[offset - 1] == 0xFF) ++offset;
    if (offset <= splits.back().offset || offset >= end) return false;
    const auto run = std::upper_bound(stuffing.begin(), stuffing.end(), offset,
                                      [](std::size_t value, const auto& entry) { return value < entry.first; });
    const std::uint64_t before = run == stuffing.begin() ? 0 : std::prev(run)->second;
    splits.push_back({offset, offset - before});
  }
  return true;
}

}  // namespace

int ParallelScanThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::clamp(CPU_COUNT(&allowed), 1, kMaxThreads);
}

ParallelScan::ParallelScan() = default;
ParallelScan::~ParallelScan() = default;

std::unique_ptr<ParallelScan> ParallelScan::Decode(std::span<const std::uint8_t> data, const ScanLayout& layout,
                                                   int threads, std::size_t minBytes) {
  if (layout.blocks.empty() || layout.blocks.size() > 10 || layout.mcus == 0 || data.size() < minBytes) return nullptr;
  for (const McuBlock& block : layout.blocks) {
    if (block.dc == nullptr || block.ac == nullptr || block.component < 0 || block.component > 3) return nullptr;
  }
  const int count = std::min<int>(threads, static_cast<int>(data.size() / std::max<std::size_t>(minBytes / 2, 1)));
  if (count < 2) return nullptr;
  try {
    std::vector<Split> splits;
    std::uint64_t endBits = 0;
    if (!PlanShares(data, count, splits, endBits)) return nullptr;
    const Job job{layout, endBits, layout.mcus * layout.blocks.size()};
    std::vector<Share> shares(splits.size());
    for (std::size_t k = 0; k < shares.size(); ++k) {
      shares[k].base = splits[k].dataBytes * 8;
      shares[k].next = k + 1 < shares.size() ? splits[k + 1].dataBytes * 8 : endBits;
      shares[k].reader = BitReader(data.data() + splits[k].offset, data.data() + data.size());
      if (k > 0) shares[k].starts.reserve(kMaxBlockStarts);
      // A block takes about as many bytes stored as coded where only its DC is kept.
      const std::size_t bytes = (k + 1 < splits.size() ? splits[k + 1].offset : data.size()) - splits[k].offset;
      shares[k].stream.Reserve(bytes * 2 + 64 * 1024);
      shares[k].seam.Reserve(64 * 1024);
    }

    // Each share decoded on a thread of its own, then carried across its seam.
    std::barrier<> decoded(static_cast<std::ptrdiff_t>(shares.size()));
    auto work = [&](std::size_t k) {
      try {
        DecodeShare(shares[k], job, k == 0);
      } catch (const std::bad_alloc&) {
        shares[k].stop = Stop::kLimit;
      }
      decoded.arrive_and_wait();
      try {
        if (shares[k].stop == Stop::kSeam) CrossSeam(shares, k, job);
      } catch (const std::bad_alloc&) {
        shares[k].metShare = -1;
      }
    };
    std::vector<std::jthread> helpers;
    helpers.reserve(shares.size() - 1);
    for (std::size_t k = 1; k < shares.size(); ++k) {
      try {
        helpers.emplace_back(work, k);
      } catch (const std::system_error&) {
        // No thread for the rest: their shares stay undecoded (the true decode crosses them).
        for (std::size_t rest = k; rest < shares.size(); ++rest) decoded.arrive_and_drop();
        break;
      }
    }
    work(0);
    helpers.clear();

    // The true decode, piece by piece: a share's blocks from where the decode before met it,
    // then what was decoded across its seam.
    std::unique_ptr<ParallelScan> scan(new ParallelScan());
    std::uint64_t need = job.maxBlocks;
    std::size_t index = 0;
    BlockStart from;
    while (need > 0) {
      Share& share = shares[index];
      std::uint64_t usable = share.blocks - from.block;
      for (const BadCode& bad : share.bad) {
        if (bad.position >= from.position && bad.block >= from.block) usable = std::min(usable, bad.block - from.block);
      }
      const std::uint64_t own = std::min(usable, need);
      if (own > 0) scan->pieces_.push_back({share.stream.Data() + from.offset, own});
      need -= own;
      if (need == 0) break;
      if (usable < share.blocks - from.block || share.stop != Stop::kSeam) return nullptr;
      const std::uint64_t crossed = std::min(share.seamBlocks, need);
      if (crossed > 0) scan->pieces_.push_back({share.seam.Data(), crossed});
      need -= crossed;
      if (need == 0) break;
      if (share.metShare < 0) return nullptr;
      index = static_cast<std::size_t>(share.metShare);
      from = share.metAt;
    }
    for (Share& share : shares) {
      scan->storage_.push_back(share.stream.Release());
      scan->storage_.push_back(share.seam.Release());
    }
    scan->blocks_ = layout.blocks;
    return scan;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

void ParallelScan::NextMcu(std::int16_t* const* blocks) {
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    while (left_ == 0) {
      if (piece_ >= pieces_.size()) return;
      cursor_ = pieces_[piece_].at;
      left_ = pieces_[piece_].blocks;
      ++piece_;
    }
    const McuBlock& block = blocks_[b];
    std::int16_t difference;
    std::memcpy(&difference, cursor_, 2);
    cursor_ += 2;
    // libjpeg keeps the prediction in an int that a damaged stream may run past; it wraps.
    std::int32_t& dc = dc_[block.component];
    dc = static_cast<std::int32_t>(static_cast<std::uint32_t>(dc) + static_cast<std::uint32_t>(difference));
    std::int16_t* const coefficients = blocks[b];
    coefficients[0] = static_cast<std::int16_t>(dc);
    if (block.acNeeded) {
      const int stored = *cursor_++;
      for (int i = 0; i < stored; ++i, cursor_ += 3) std::memcpy(&coefficients[cursor_[0]], cursor_ + 1, 2);
    }
    --left_;
  }
}

}  // namespace gp::jpeg
