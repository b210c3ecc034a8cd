#include "providers/JpegMarkers.h"

#include <array>
#include <cstring>

namespace gp {
namespace {

constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kEndOfImage = 0xD9;
// Real files have a few dozen segments before the scan; a forged one must not keep us walking.
constexpr int kMaxSegments = 1024;

constexpr char kExifPrefix[] = "Exif\0";  // with the terminator: "Exif\0\0"
constexpr std::size_t kExifPrefixSize = 6;
constexpr char kIccPrefix[] = "ICC_PROFILE";  // with the terminator: 12 bytes
constexpr std::size_t kIccPrefixSize = 12;
constexpr std::size_t kIccChunkHeader = kIccPrefixSize + 2;  // then sequence number and count

bool Standalone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);  // TEM, RSTn: no length
}

// ICC profiles longer than one segment are split in chunks numbered 1..count, possibly out of order.
class IccChunks {
 public:
  void Add(std::vector<std::uint8_t> payload) {
    const int sequence = payload[kIccPrefixSize];
    const int count = payload[kIccPrefixSize + 1];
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
      if (chunk.empty()) return {};
      profile.insert(profile.end(), chunk.begin(), chunk.end());
    }
    return profile;
  }

 private:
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
  std::uint64_t offset = 2;  // past SOI
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    std::array<std::uint8_t, 4> header{};
    const std::size_t got = bytes.ReadAt(offset, header);
    if (got < 2 || header[0] != 0xFF) break;
    const std::uint8_t marker = header[1];
    if (marker == 0xFF) {  // fill byte before a marker
      offset += 1;
      continue;
    }
    if (marker == kStartOfScan || marker == kEndOfImage) break;
    if (Standalone(marker)) {
      offset += 2;
      continue;
    }
    if (got < 4) break;
    const std::size_t length = static_cast<std::size_t>(header[2] << 8 | header[3]);
    if (length < 2) break;
    const std::size_t payloadSize = length - 2;
    const bool wantExif = marker == kApp1 && metadata.exif.empty() && payloadSize > kExifPrefixSize;
    const bool wantIcc = marker == kApp2 && payloadSize >= kIccChunkHeader;
    if (wantExif || wantIcc) {
      std::vector<std::uint8_t> payload(payloadSize);
      if (bytes.ReadAt(offset + 4, payload) != payloadSize) break;
      if (wantExif && HasPrefix(payload, kExifPrefix, kExifPrefixSize)) {
        metadata.exif = std::move(payload);
      } else if (wantIcc && HasPrefix(payload, kIccPrefix, kIccPrefixSize)) {
        icc.Add(std::move(payload));
      }
    }
    offset += 2 + length;
  }
  metadata.icc = icc.Join();
  return metadata;
}

}  // namespace gp
