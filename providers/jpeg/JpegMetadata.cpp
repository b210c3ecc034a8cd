/*
 * Walks the segments ahead of the first scan and gathers the EXIF payload and the ICC profile.
 * Payloads are read only for APP1 and APP2 segments long enough to matter, then told apart by
 * prefix. ICC chunks collect in IccChunks and are joined once the walk ends, since they may arrive
 * in any order.
 */
#include "providers/jpeg/JpegMetadata.h"

#include <array>
#include <cstring>

#include "providers/jpeg/JpegSegments.h"

namespace gp {
namespace {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;

constexpr char kExifPrefix[] = "Exif\0";  // with the terminator: "Exif\0\0"
constexpr std::size_t kExifPrefixSize = 6;
constexpr char kIccPrefix[] = "ICC_PROFILE";  // with the terminator: 12 bytes
constexpr std::size_t kIccPrefixSize = 12;
constexpr std::size_t kIccChunkHeader = kIccPrefixSize + 2;  // then sequence number and count

// ICC profiles longer than one segment are split in chunks numbered 1..count, possibly out of order.
class IccChunks {
 public:
  // payload must hold at least kIccChunkHeader bytes, which the caller's size check ensures before
  // the two header bytes are read here.
  void Add(std::vector<std::uint8_t> payload) {
    const int sequence = payload[kIccPrefixSize];
    const int count = payload[kIccPrefixSize + 1];
    // A zero or too large number (4 of 3), a changed count or a repeated number spoils the whole
    // profile, whatever chunks follow.
    if (sequence == 0 || sequence > count || (count_ != 0 && count != count_) ||
        !chunks_[static_cast<std::size_t>(sequence)].empty()) {
      broken_ = true;
      return;
    }
    count_ = count;
    payload.erase(payload.begin(), payload.begin() + kIccChunkHeader);
    if (payload.empty()) payload.push_back(0);  // keeps "seen" distinct from "missing"
    chunks_[static_cast<std::size_t>(sequence)] = std::move(payload);
  }

  std::vector<std::uint8_t> Join() const {
    std::vector<std::uint8_t> profile;
    if (broken_ || count_ == 0) return profile;
    for (int i = 1; i <= count_; ++i) {
      const auto& chunk = chunks_[static_cast<std::size_t>(i)];
      // A gap voids the profile: with chunks 1 and 3 of 3, the result is empty.
      if (chunk.empty()) return {};
      profile.insert(profile.end(), chunk.begin(), chunk.end());
    }
    return profile;
  }

 private:
  // Indexed by sequence number, a single byte, so 256 slots cover every value; slot 0 stays empty.
  std::array<std::vector<std::uint8_t>, 256> chunks_;
  int count_ = 0;
  bool broken_ = false;
};

bool HasPrefix(const std::vector<std::uint8_t>& payload, const char* prefix, std::size_t size) {
  return payload.size() >= size && std::memcmp(payload.data(), prefix, size) == 0;
}

}  // namespace

JpegMetadata ReadJpegMetadata(const JpegBytes& bytes) {
  JpegMetadata metadata;
  IccChunks icc;
  JpegSegmentWalker walker(bytes, false);
  JpegSegment segment;
  while (walker.Next(segment) && segment.marker != kJpegStartOfScan) {
    // The first EXIF payload wins; an APP1 with another prefix leaves exif empty, so a later one
    // can still match.
    const bool wantExif = segment.marker == kApp1 && metadata.exif.empty() && segment.payloadSize > kExifPrefixSize;
    const bool wantIcc = segment.marker == kApp2 && segment.payloadSize >= kIccChunkHeader;
    if (!wantExif && !wantIcc) continue;
    std::vector<std::uint8_t> payload(segment.payloadSize);
    // A short read ends the walk but keeps what was already gathered.
    if (bytes.ReadAt(segment.PayloadOffset(), payload) != payload.size()) break;
    if (wantExif && HasPrefix(payload, kExifPrefix, kExifPrefixSize)) {
      metadata.exif = std::move(payload);
    } else if (wantIcc && HasPrefix(payload, kIccPrefix, kIccPrefixSize)) {
      icc.Add(std::move(payload));
    }
  }
  metadata.icc = icc.Join();
  return metadata;
}

}  // namespace gp
