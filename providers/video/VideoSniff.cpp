#include <algorithm>
#include <array>
#include <string_view>

#include "providers/core/IsoBrands.h"
#include "providers/video/VideoFamily.h"

namespace gp {
namespace {

bool HasAt(std::span<const std::uint8_t> head, std::size_t offset, std::string_view magic) {
  if (head.size() < offset + magic.size()) return false;
  return std::equal(magic.begin(), magic.end(), head.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

bool HasAnyAt(std::span<const std::uint8_t> head, std::size_t offset, std::initializer_list<std::string_view> magics) {
  return std::any_of(magics.begin(), magics.end(), [&](std::string_view magic) { return HasAt(head, offset, magic); });
}

// ISO base media files: everything but HEIF/AVIF, which the HEIF provider owns, and Canon's
// raw photos (major brand "crx "), which are no movies.
bool IsIsoMediaMovie(std::span<const std::uint8_t> head) {
  const auto major = MajorBrand(head);
  return major && !IsHeifBrand(*major) && *major != "crx ";
}

// Transport streams repeat a sync byte every packet (188 bytes, or 192 for Blu-ray's M2TS).
bool IsTransportStream(std::span<const std::uint8_t> head) {
  for (const std::size_t packet : {std::size_t{188}, std::size_t{192}}) {
    const std::size_t first = packet == 188 ? 0 : 4;
    if (head.size() < first + 2 * packet + 1) continue;
    if (head[first] == 0x47 && head[first + packet] == 0x47 && head[first + 2 * packet] == 0x47) {
      return true;
    }
  }
  return false;
}

// The first unit after an Annex B start code of H.264 (access unit delimiter, SEI, parameter
// sets, a slice), HEVC (VPS, SPS, PPS, delimiter, SEI, a random access picture) or MPEG-4 Part
// 2 and VC-1 (sequence and object headers): what an encoder's raw output opens with.
bool IsStreamStart(std::uint8_t first, std::uint8_t second) {
  // H.264: the forbidden bit clear; parameter sets and IDR slices are reference units, SEI and
  // delimiters never are.
  const unsigned type = first & 0x1F, reference = (first >> 5) & 3;
  const bool h264 = (first & 0x80) == 0 && (type == 5 || type == 7 || type == 8 ? reference != 0
                                            : type == 6 || type == 9            ? reference == 0
                                                                                : type == 1);
  // HEVC: a two-byte header of the base layer at temporal level 0, as parameter sets are.
  const unsigned hevcType = (first >> 1) & 0x3F;
  const bool hevc = (first & 0x81) == 0 && second == 0x01 &&
                    ((hevcType >= 32 && hevcType <= 35) || hevcType == 39 || (hevcType >= 16 && hevcType <= 21));
  // MPEG-4 Part 2: visual object sequence, visual object, video object layer; VC-1: sequence
  // header and entry point.
  const bool mpeg4 = first == 0xB0 || first == 0xB5 || (first >= 0x20 && first <= 0x2F);
  const bool vc1 = first == 0x0F || first == 0x0E;
  return h264 || hevc || mpeg4 || vc1;
}

}  // namespace

bool MayBeElementaryVideo(std::span<const std::uint8_t> head) {
  // Annex B allows zero bytes before the first start code (00 00 01 or 00 00 00 01).
  std::size_t zeros = 0;
  while (zeros < head.size() && zeros < 8 && head[zeros] == 0) ++zeros;
  if (zeros < 2 || zeros + 3 > head.size() || head[zeros] != 0x01) return false;
  return IsStreamStart(head[zeros + 1], head[zeros + 2]);
}

bool LooksLikeVideoContainer(std::span<const std::uint8_t> head) {
  static constexpr std::array<std::uint8_t, 16> kAsfHeader = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                              0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (head.size() >= kAsfHeader.size() && std::equal(kAsfHeader.begin(), kAsfHeader.end(), head.begin())) {
    return true;
  }
  if (HasAt(head, 0, "RIFF") && HasAnyAt(head, 8, {"AVI ", "AVIX", "AMV ", "WAVE"})) return true;
  if (IsIsoMediaMovie(head)) return true;
  // QuickTime files from before ftyp existed start with one of these atoms.
  if (HasAnyAt(head, 4, {"moov", "mdat", "free", "wide", "skip", "pnot"})) return true;
  if (HasAt(head, 0, "\x1A\x45\xDF\xA3")) return true;  // EBML: Matroska, WebM
  // MPEG program stream pack header, or an MPEG-1/2 video sequence header.
  if (HasAt(head, 0, std::string_view("\x00\x00\x01\xBA", 4))) return true;
  if (HasAt(head, 0, std::string_view("\x00\x00\x01\xB3", 4))) return true;
  if (IsTransportStream(head)) return true;
  if (HasAt(head, 0, "FLV\x01")) return true;
  if (HasAt(head, 0, ".RMF")) return true;
  // Audio that may carry a cover picture: Ogg, ID3-tagged MP3/AAC, FLAC.
  return HasAnyAt(head, 0, {"OggS", "ID3", "fLaC"});
}

}  // namespace gp
