#include "providers/jpeg/JpegParallelScan.h"

#include <sched.h>

#include <algorithm>
#include <barrier>
#include <cstring>
#include <limits>
#include <new>
#include <system_error>
#include <thread>

namespace gp::jpeg {

namespace {

// Read past a wave's end, for the block that crosses it and the reader's lookahead: a block
// takes at most 64 codes of 31 bits.
constexpr std::size_t kWaveOverlap = 4096;
// Block starts kept of each share's decode, to meet the decode from the share before: the two
// fall into step within a hundred blocks or so; later than this the share is decoded again.
constexpr std::size_t kMaxBlockStarts = 1024;
// A block as stored: its DC difference, then (where the AC coefficients are needed) their count
// and each one's place and value.
constexpr std::size_t kMaxBlockBytes = 2 + 1 + 63 * 3;
constexpr std::size_t kMaxStreamBytes = 16u << 20;  // a share's blocks; past it, libjpeg decodes
constexpr int kMaxThreads = 8;
// Shares at least this large are judged on whether their guesses paid (ScanSplit's shares are
// 16 KiB at least).
constexpr std::size_t kJudgedShareBytes = 8 * 1024;
constexpr std::uint64_t kNoEnd = std::numeric_limits<std::uint64_t>::max();

// Decoded blocks of one share, in the order they were decoded; kept from wave to wave.
class BlockStream {
 public:
  // Room for about bytes, taken (and faulted in) only as it is written.
  void Reserve(std::size_t bytes) {
    const std::size_t wanted = std::clamp<std::size_t>(bytes, kMaxBlockBytes, kMaxStreamBytes);
    if (wanted > capacity_) {
      data_ = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
      capacity_ = wanted;
    }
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
  kSeam,     // at the first block start inside the next share
  kWaveEnd,  // at the first block start past the wave (the last share of a wave before the last)
  kEnd,      // the data ended, or a block would have run past it
  kLimit,    // more blocks than the scan has left, or more memory than allowed
};

struct Share {
  std::uint64_t base = 0;  // bit position of the reader's first byte
  std::uint64_t next = 0;  // that of the next share's first byte (or of the wave's end)
  BitReader reader;
  int phase = 0;
  std::uint64_t blocks = 0;
  BlockStream stream;
  std::vector<BlockStart> starts;
  std::vector<BadCode> bad;
  Stop stop = Stop::kLimit;

  // The decode carried on from where it stopped at the seam, until it met a later share's or
  // reached the wave's end.
  BlockStream seam;
  std::uint64_t seamBlocks = 0;
  bool seamAtWaveEnd = false;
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
  const std::vector<McuBlock>* blocks = nullptr;
  std::uint64_t endBits = kNoEnd;  // data bits before the marker that ends the scan, if in this wave
  std::uint64_t waveEnd = kNoEnd;  // those before the wave's end
  std::uint64_t maxBlocks = 0;     // blocks the scan has left
  // A crossing that has decoded this many bits without meeting a share's guesses gives up: they
  // are not falling into step (two shares' worth; real data meets within a hundred blocks).
  std::uint64_t maxCrossingBits = kNoEnd;
};

// The share's own decode, from its first bit as the first block of an MCU (true only for the
// first share) to the first block start in the next share.
void DecodeShare(Share& share, const Job& job, bool first) {
  const std::size_t perMcu = job.blocks->size();
  for (;;) {
    const std::uint64_t position = share.base + share.reader.Position();
    if (position >= share.next) {
      share.stop = share.next >= job.endBits ? Stop::kEnd : share.next >= job.waveEnd ? Stop::kWaveEnd : Stop::kSeam;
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
    if (!DecodeBlock(share.reader, (*job.blocks)[static_cast<std::size_t>(share.phase)], out)) {
      share.bad.push_back({position, share.blocks});
      // The first share's decode is the true one; once a share keeps no more block starts, the
      // decode before can meet it only earlier, so this code would be on the true path too.
      // Either way nothing past it is used: stopping also bounds the list of bad codes.
      if (first || share.starts.size() >= kMaxBlockStarts) {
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
// share's decode is the one it has reached, or the wave ends.
void CrossSeam(std::vector<Share>& shares, std::size_t count, std::size_t index, const Job& job) {
  Share& share = shares[index];
  const std::size_t perMcu = job.blocks->size();
  std::size_t other = index;
  std::size_t next = 0;
  const std::uint64_t from = share.base + share.reader.Position();
  for (;;) {
    const std::uint64_t position = share.base + share.reader.Position();
    if (position - from > job.maxCrossingBits) return;
    while (other + 1 < count && shares[other + 1].base <= position) {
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
    if (position >= job.waveEnd && position < job.endBits) {
      share.seamAtWaveEnd = true;
      return;
    }
    std::uint8_t* const room = share.seam.Room();
    if (position >= job.endBits || share.seamBlocks >= job.maxBlocks || room == nullptr) return;
    std::uint8_t* out = room;
    if (!DecodeBlock(share.reader, (*job.blocks)[static_cast<std::size_t>(share.phase)], out)) return;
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

// Data bytes before offset, from the runs of stuffing (the offset after each, and the bytes that
// are not data up to there).
std::uint64_t DataBytesBefore(const std::vector<std::pair<std::size_t, std::uint64_t>>& stuffing, std::size_t offset) {
  const auto run = std::upper_bound(stuffing.begin(), stuffing.end(), offset,
                                    [](std::size_t value, const auto& entry) { return value < entry.first; });
  return offset - (run == stuffing.begin() ? 0 : std::prev(run)->second);
}

struct Piece {
  const std::uint8_t* at;
  std::uint64_t blocks;
};

}  // namespace

struct ParallelScan::Wave {
  ReadBytes read;
  ScanSplit split;
  std::uint64_t size = 0;    // bytes of data in all
  std::uint64_t offset = 0;  // where this wave's bytes start
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t length = 0;
  std::vector<std::pair<std::size_t, std::uint64_t>> stuffing;
  std::vector<Split> splits;

  std::vector<McuBlock> layout;  // the threads' own copy: the caller's lies by what it writes
  std::vector<Share> shares;
  std::size_t count = 0;  // shares in this wave
  Job job;
  std::uint64_t blocksLeft = 0;

  // Of the last wave's blocks, those the shares decoded on their own and those decoded across the
  // seams. Guesses that meet late leave most of a wave to the crossing, which is the serial
  // decode plus the shares' wasted work (periodic data: zero bits, one byte repeated).
  std::uint64_t ownBlocks = 0;
  std::uint64_t crossedBlocks = 0;
  // The guesses stopped paying: every wave from here on is decoded as one share, on this thread.
  bool alone = false;
  bool judged = false;  // the last wave's shares were large enough to judge whether they paid

  // The true decode where the last wave left it.
  BitReader carried;
  std::uint64_t carriedBase = 0;
  int carriedPhase = 0;
  bool finished = false;  // every block of the scan decoded

  std::vector<Piece> pieces;
  // The stitched wave the caller takes while the next is decoded: its pieces, and the streams
  // they point into, moved out of the shares (which get the ones of the wave before that).
  std::vector<Piece> readyPieces;
  std::vector<BlockStream> readyStreams;

  // Threads beside the caller's, one a share of every wave; they meet the caller at the barrier
  // before a wave, between decoding the shares and crossing the seams, and after. The caller
  // decodes no share: between the first meeting and the second it takes the wave before.
  std::barrier<> meet;
  bool stopping = false;
  bool inFlight = false;  // the threads are on a wave the caller has not met them after
  std::vector<std::jthread> helpers;

  Wave(std::ptrdiff_t threads, const ScanSplit& cut)
      : split(cut),
        bytes(std::make_unique_for_overwrite<std::uint8_t[]>(cut.waveBytes + kWaveOverlap)),
        meet(threads + 1) {}
  ~Wave() {
    if (helpers.empty()) return;
    if (inFlight) {
      meet.arrive_and_wait();
      meet.arrive_and_wait();
    }
    stopping = true;
    meet.arrive_and_wait();
  }

  // Gives the stitched pieces to the caller, and the shares the streams the caller is done with.
  void HandOver() {
    readyPieces.swap(pieces);
    readyStreams.resize(2 * shares.size());
    for (std::size_t k = 0; k < shares.size(); ++k) {
      std::swap(shares[k].stream, readyStreams[2 * k]);
      std::swap(shares[k].seam, readyStreams[2 * k + 1]);
    }
  }

  // Reads the wave, finds where the data ends and where to cut it into shares: never between a
  // 0xFF and its stuffed zero, so that every decode counts the same data bits before a cut.
  // False for data libjpeg reads its own way.
  bool Plan();
  void Work(std::size_t share, bool crossing);
  bool Stitch();
  // Whether the shares' own decodes carried the last wave: at most half of it crossed.
  bool GuessesPaid() const { return !judged || count == 1 || crossedBlocks * 2 <= ownBlocks + crossedBlocks; }
};

bool ParallelScan::Wave::Plan() {
  length = read(offset, bytes.get(),
                static_cast<std::size_t>(std::min<std::uint64_t>(split.waveBytes + kWaveOverlap, size - offset)));
  const std::uint8_t* const data = bytes.get();
  stuffing.clear();
  std::uint64_t extra = 0;
  std::size_t end = length;
  bool marker = offset + length >= size;  // the file ends in this wave
  for (std::size_t at = 0; at < length;) {
    const void* found = std::memchr(data + at, 0xFF, length - at);
    if (found == nullptr) break;
    const auto ff = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
    std::size_t after = ff + 1;
    while (after < length && data[after] == 0xFF) ++after;
    // A run reaching the end of the bytes read lies past the wave's end (the overlap is longer
    // than any block); the next wave reads it whole.
    if (after >= length && !marker) break;
    if (after < length && data[after] == 0x00) {
      // Fill bytes before a stuffed zero break the rules; libjpeg's fast path takes them for a
      // marker and leaves what it decoded past them in the blocks its slow path then redoes.
      if (after - ff > 1) return false;
      extra += 1;
      at = after + 1;
      stuffing.emplace_back(at, extra);
    } else {
      end = ff;
      marker = true;
      break;
    }
  }
  // The wave ends at a marker or the file's end; otherwise after its bytes, on a clean cut.
  std::size_t waveEnd = end;
  if (!marker) {
    waveEnd = std::min(split.waveBytes, length);
    while (waveEnd < length && data[waveEnd - 1] == 0xFF) ++waveEnd;
    if (waveEnd >= length) return false;
  }
  const std::uint64_t waveBits = carriedBase + carried.LoadedBits();
  job.endBits = marker ? waveBits + DataBytesBefore(stuffing, end) * 8 : kNoEnd;
  job.waveEnd = marker ? job.endBits : waveBits + DataBytesBefore(stuffing, waveEnd) * 8;
  job.maxBlocks = blocksLeft;

  count = alone ? 1 : std::clamp<std::size_t>(waveEnd / split.shareBytes, 1, std::max<std::size_t>(helpers.size(), 1));
  splits.assign(1, {0, 0});
  for (std::size_t k = 1; k < count; ++k) {
    std::size_t cut = waveEnd / count * k;
    while (cut < waveEnd && data[cut - 1] == 0xFF) ++cut;
    if (cut <= splits.back().offset || cut >= waveEnd) return false;
    splits.push_back({cut, DataBytesBefore(stuffing, cut)});
  }
  // Shares smaller than the smallest a caller gets (tests cut waves that small to meet many
  // seams) are not judged: their seams are as long as the shares themselves.
  const std::uint64_t shareBits = ((marker ? job.endBits : job.waveEnd) - waveBits) / count;
  judged = shareBits >= kJudgedShareBytes * 8;
  job.maxCrossingBits = judged ? shareBits * 2 : kNoEnd;
  for (std::size_t k = 0; k < count; ++k) {
    Share& share = shares[k];
    if (k == 0) {
      share.reader = carried;
      share.reader.MoveTo(data, data + length);
      share.base = carriedBase;
      share.phase = carriedPhase;
    } else {
      share.reader = BitReader(data + splits[k].offset, data + length);
      share.base = waveBits + splits[k].dataBytes * 8;
      share.phase = 0;
    }
    share.next = k + 1 < count ? waveBits + splits[k + 1].dataBytes * 8 : job.waveEnd;
    share.blocks = 0;
    share.starts.clear();
    share.bad.clear();
    share.stop = Stop::kLimit;
    const std::size_t shareBytes = (k + 1 < count ? splits[k + 1].offset : waveEnd) - splits[k].offset;
    // A block takes about as many bytes stored as coded where only its DC is kept.
    share.stream.Reserve(shareBytes * 2 + 16 * 1024);
    share.seam.Reserve(16 * 1024);
    share.seamBlocks = 0;
    share.seamAtWaveEnd = false;
    share.metShare = -1;
  }
  return true;
}

void ParallelScan::Wave::Work(std::size_t k, bool crossing) {
  if (k >= count) return;
  Share& share = shares[k];
  try {
    if (!crossing) {
      DecodeShare(share, job, k == 0);
    } else if (share.stop == Stop::kSeam) {
      CrossSeam(shares, count, k, job);
    }
  } catch (const std::bad_alloc&) {
    share.stop = Stop::kLimit;
    share.metShare = -1;
    share.seamAtWaveEnd = false;
  }
}

// The true decode of the wave, piece by piece: a share's blocks from where the decode before met
// it, then what was decoded across its seam; where it ends is where the next wave goes on.
bool ParallelScan::Wave::Stitch() {
  pieces.clear();
  ownBlocks = 0;
  crossedBlocks = 0;
  std::size_t index = 0;
  BlockStart from;
  for (;;) {
    Share& share = shares[index];
    std::uint64_t usable = share.blocks - from.block;
    for (const BadCode& bad : share.bad) {
      if (bad.position >= from.position && bad.block >= from.block) usable = std::min(usable, bad.block - from.block);
    }
    const std::uint64_t own = std::min(usable, blocksLeft);
    if (own > 0) pieces.push_back({share.stream.Data() + from.offset, own});
    blocksLeft -= own;
    ownBlocks += own;
    if (blocksLeft == 0) {
      finished = true;
      return true;
    }
    if (usable < share.blocks - from.block) return false;
    if (share.stop == Stop::kWaveEnd) {
      carried = share.reader;
      carriedBase = share.base;
      carriedPhase = share.phase;
      return true;
    }
    if (share.stop != Stop::kSeam) return false;
    const std::uint64_t crossed = std::min(share.seamBlocks, blocksLeft);
    if (crossed > 0) pieces.push_back({share.seam.Data(), crossed});
    blocksLeft -= crossed;
    crossedBlocks += crossed;
    if (blocksLeft == 0) {
      finished = true;
      return true;
    }
    if (share.seamAtWaveEnd) {
      carried = share.reader;
      carriedBase = share.base;
      carriedPhase = share.phase;
      return true;
    }
    if (share.metShare < 0) return false;
    index = static_cast<std::size_t>(share.metShare);
    from = share.metAt;
  }
}

int ParallelScanThreads() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::clamp(CPU_COUNT(&allowed), 1, kMaxThreads);
}

ParallelScan::ParallelScan(Made) {}

ParallelScan::~ParallelScan() = default;

std::unique_ptr<ParallelScan> ParallelScan::Start(ReadBytes read, std::uint64_t size, const ScanLayout& layout,
                                                  int threads, const ScanSplit& split) {
  if (layout.blocks.empty() || layout.blocks.size() > 10 || layout.mcus == 0 || size < split.minBytes || threads < 2 ||
      split.waveBytes == 0 || split.shareBytes == 0)
    return nullptr;
  for (const McuBlock& block : layout.blocks) {
    if (block.dc == nullptr || block.ac == nullptr || block.component < 0 || block.component > 3) return nullptr;
  }
  try {
    auto scan = std::make_unique<ParallelScan>(Made{});
    scan->blocks_ = layout.blocks;
    const int count = std::min(threads, kMaxThreads);
    scan->wave_ = std::make_unique<Wave>(count, split);
    Wave& wave = *scan->wave_;
    wave.read = std::move(read);
    wave.size = size;
    wave.shares.resize(static_cast<std::size_t>(count));
    for (std::size_t k = 1; k < wave.shares.size(); ++k) wave.shares[k].starts.reserve(kMaxBlockStarts);
    wave.layout = layout.blocks;
    wave.job.blocks = &wave.layout;
    wave.blocksLeft = layout.mcus * layout.blocks.size();
    wave.carried = BitReader(wave.bytes.get(), wave.bytes.get());
    for (int k = 0; k < count; ++k) {
      try {
        wave.helpers.emplace_back([&wave, k] {
          const auto share = static_cast<std::size_t>(k);
          for (;;) {
            wave.meet.arrive_and_wait();
            if (wave.stopping) return;
            wave.Work(share, false);
            wave.meet.arrive_and_wait();
            wave.Work(share, true);
            wave.meet.arrive_and_wait();
          }
        });
      } catch (const std::system_error&) {
        // Fewer threads: fewer shares (none at all: the caller decodes each wave itself).
        for (int rest = k; rest < count; ++rest) wave.meet.arrive_and_drop();
        break;
      }
    }
    if (!scan->LaunchWave() || !scan->FinishWave()) return nullptr;
    // Guesses that do not pay in the first wave are not worth the threads: libjpeg alone then
    // costs no more than this wave's work on top.
    if (!wave.finished && !wave.GuessesPaid()) return nullptr;
    if (!wave.finished && !scan->LaunchWave()) return nullptr;
    return scan;
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

bool ParallelScan::LaunchWave() {
  Wave& wave = *wave_;
  if (wave.finished || !wave.Plan()) return false;
  if (!wave.helpers.empty()) {
    wave.meet.arrive_and_wait();
    wave.inFlight = true;
  }
  return true;
}

bool ParallelScan::FinishWave() {
  Wave& wave = *wave_;
  if (wave.inFlight) {
    wave.meet.arrive_and_wait();
    wave.meet.arrive_and_wait();
    wave.inFlight = false;
  } else {
    for (std::size_t k = 0; k < wave.count; ++k) wave.Work(k, false);
    for (std::size_t k = 0; k < wave.count; ++k) wave.Work(k, true);
  }
  const std::uint64_t blocksLeft = wave.blocksLeft;
  if (!wave.Stitch()) {
    // Guesses that never met (or damage): once more as one share, which decodes the wave
    // straight on from where the last one ended; damage then ends the scan here. The threads
    // wait for the next wave meanwhile.
    if (wave.alone || wave.offset == 0) return false;
    wave.alone = true;
    wave.blocksLeft = blocksLeft;
    if (!wave.Plan()) return false;
    wave.Work(0, false);
    if (!wave.Stitch()) return false;
  }
  if (!wave.GuessesPaid()) wave.alone = true;
  if (!wave.finished) wave.offset += wave.carried.NextByte(wave.bytes.get());
  wave.HandOver();
  taking_.piece = 0;
  taking_.left = 0;
  return true;
}

bool ParallelScan::NextMcu(std::int16_t* const* blocks) {
  if (broken_) return false;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    while (taking_.left == 0) {
      if (taking_.piece >= wave_->readyPieces.size()) {
        if (wave_->finished && !wave_->inFlight) return true;
        bool decoded = false;
        try {
          // The wave the threads decoded while this one was taken, and the next one launched.
          decoded = FinishWave() && (wave_->finished || LaunchWave());
        } catch (const std::bad_alloc&) {
          // Called from libjpeg's C frames: nothing may be thrown through them.
        }
        if (!decoded) {
          broken_ = true;
          return false;
        }
        continue;
      }
      taking_.cursor = wave_->readyPieces[taking_.piece].at;
      taking_.left = wave_->readyPieces[taking_.piece].blocks;
      ++taking_.piece;
    }
    const McuBlock& block = blocks_[b];
    std::int16_t difference;
    std::memcpy(&difference, taking_.cursor, 2);
    taking_.cursor += 2;
    // libjpeg keeps the prediction in an int that a damaged stream may run past; it wraps.
    std::int32_t& dc = taking_.dc[block.component];
    dc = static_cast<std::int32_t>(static_cast<std::uint32_t>(dc) + static_cast<std::uint32_t>(difference));
    std::int16_t* const coefficients = blocks[b];
    coefficients[0] = static_cast<std::int16_t>(dc);
    if (block.acNeeded) {
      const int stored = *taking_.cursor++;
      for (int i = 0; i < stored; ++i, taking_.cursor += 3)
        std::memcpy(&coefficients[taking_.cursor[0]], taking_.cursor + 1, 2);
    }
    --taking_.left;
  }
  return true;
}

}  // namespace gp::jpeg
