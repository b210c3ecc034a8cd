/*
 * Decides from a file's first bytes alone whether it is a camera raw. LooksLikeCameraRaw tries the
 * fixed signatures first, and only a head with TIFF's magic goes on to IsTiffRaw, which walks the
 * first directory through TiffHead. RawNeedsLongerHead runs the same test before asking for more
 * bytes, so a head already recognised is never extended. Nothing is kept between calls, and a read
 * through TiffHead must be preceded by a check that its bytes are there.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

#include "providers/raw/RawFamily.h"

namespace gp {
namespace {

bool StartsWith(std::span<const std::uint8_t> head, std::size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() && std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
}

// Phase One's IIQ: a byte-order mark of four letters in the first 32 bytes, then "Raw" in its order.
bool IsPhaseOne(std::span<const std::uint8_t> head) {
  // The bound of 36 lets the mark start at 28 at the latest, with the four bytes after it still in
  // view. In little-endian order the word holding "Raw" is stored backwards, so "waR" begins one
  // byte later, at 5 instead of 4.
  for (std::size_t at = 0; at + 8 <= std::min<std::size_t>(head.size(), 36); ++at) {
    if (StartsWith(head, at, "IIII") && StartsWith(head, at + 5, "waR")) return true;
    if (StartsWith(head, at, "MMMM") && StartsWith(head, at + 4, "Raw")) return true;
  }
  return false;
}

// Reads integers in the file's own byte order, taken from the first letter. U16 and U32 do no
// bounds check: callers ask Has first.
class TiffHead {
 public:
  explicit TiffHead(std::span<const std::uint8_t> head) : head_(head), little_(head.size() > 1 && head[0] == 'I') {}
  // Comparing with what remains after the offset avoids a sum that could wrap for an offset taken
  // from the file.
  bool Has(std::size_t at, std::size_t length) const { return at <= head_.size() && length <= head_.size() - at; }
  std::uint32_t U16(std::size_t at) const {
    return little_ ? head_[at] | head_[at + 1] << 8 : head_[at] << 8 | head_[at + 1];
  }
  std::uint32_t U32(std::size_t at) const {
    return little_ ? U16(at) | U16(at + 2) << 16 : U16(at) << 16 | U16(at + 2);
  }
  std::span<const std::uint8_t> Bytes() const { return head_; }

 private:
  std::span<const std::uint8_t> head_;
  bool little_;
};

// Compares prefixes without regard to case, so "NIKON CORPORATION" and "Nikon" both match NIKON.
bool IsCameraMaker(std::string_view make) {
  static constexpr std::array<std::string_view, 22> kMakers = {
      "CANON",    "NIKON",   "SONY",   "PENTAX",      "RICOH",   "SAMSUNG",    "HASSELBLAD", "PHASE ONE",
      "LEAF",     "MAMIYA",  "KODAK",  "EASTMAN",     "OLYMPUS", "OM DIGITAL", "PANASONIC",  "LEICA",
      "FUJIFILM", "MINOLTA", "KONICA", "SEIKO EPSON", "SIGMA",   "SINAR"};
  std::string upper;
  for (char c : make.substr(0, 32)) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return std::any_of(kMakers.begin(), kMakers.end(), [&](std::string_view maker) { return upper.starts_with(maker); });
}

// Compressions of plain TIFFs (libtiff's); raws use their makers' own numbers (Nikon's 34713,
// Pentax's 65535, Samsung's 32769...).
bool IsPlainCompression(std::uint32_t value) {
  static constexpr std::array<std::uint32_t, 16> kPlain = {1,     2,     3,     4,     5,     6,     7,     8,
                                                           32773, 32946, 34712, 34925, 34887, 50000, 50001, 32909};
  return std::find(kPlain.begin(), kPlain.end(), value) != kPlain.end();
}

// Some tags settle the matter at once; the others only count together with a known maker, since
// ordinary TIFFs carry them too. A directory cut off by the end of the head is judged by the
// entries that are there.
bool IsTiffRaw(std::span<const std::uint8_t> head) {
  const TiffHead tiff(head);
  if (!tiff.Has(0, 8)) return false;
  if (head[0] == 'I' && StartsWith(head, 8, "CR")) return true;  // Canon CR2
  const std::uint32_t ifd = tiff.U32(4);
  if (!tiff.Has(ifd, 2)) return false;
  const std::uint32_t entries = tiff.U16(ifd);
  bool cameraMaker = false, rawSigns = false;
  for (std::uint32_t i = 0; i < entries && tiff.Has(ifd + 2 + i * 12, 12); ++i) {
    const std::size_t at = ifd + 2 + i * 12;
    const std::uint32_t tag = tiff.U16(at), type = tiff.U16(at + 2), count = tiff.U32(at + 4);
    // A SHORT has to be read as 16 bits: big-endian 00 01 00 00 holds 1, but read as 32 bits it
    // would give 65536.
    const std::uint32_t value = type == 3 ? tiff.U16(at + 8) : tiff.U32(at + 8);
    switch (tag) {
      case 0xC612:  // DNGVersion
        return true;
      case 0x0106:  // PhotometricInterpretation: CFA or LinearRaw
        if (value == 32803 || value == 34892) return true;
        break;
      case 0x00FE:  // NewSubfileType: the first image is a reduced one (the raw comes later)
        rawSigns |= (value & 1) != 0;
        break;
      case 0x0103:  // Compression
        rawSigns |= !IsPlainCompression(value);
        break;
      case 0x014A:  // SubIFDs
      case 0x7200:  // Sony's SR2Private
      case 0xC634:  // DNGPrivateData, where Sony's ARW keeps its own
        rawSigns = true;
        break;
      case 0x010F: {  // Make
        // Up to four bytes of text sit in the entry itself; longer text is stored elsewhere and
        // the entry holds its offset. Text outside the head leaves the maker unknown.
        const std::size_t where = count <= 4 ? at + 8 : tiff.U32(at + 8);
        if (type == 2 && tiff.Has(where, std::min<std::uint32_t>(count, 32))) {
          const auto* text = reinterpret_cast<const char*>(head.data() + where);
          cameraMaker = IsCameraMaker(std::string_view(text, strnlen(text, std::min<std::uint32_t>(count, 32))));
        }
        break;
      }
      default: break;
    }
  }
  // Both are needed: a maker's name alone also appears in TIFFs exported from that maker's
  // pictures.
  return cameraMaker && rawSigns;
}

}  // namespace

bool HasTiffMagic(std::span<const std::uint8_t> head) {
  // The explicit length keeps the NUL bytes, at which a view made from the bare literal would end.
  return StartsWith(head, 0, std::string_view("II*\0", 4)) || StartsWith(head, 0, std::string_view("MM\0*", 4));
}

bool RawNeedsLongerHead(std::span<const std::uint8_t> head) {
  if (!HasTiffMagic(head) || head.size() < 8 || LooksLikeCameraRaw(head)) return false;
  const TiffHead tiff(head);
  const std::uint32_t ifd = tiff.U32(4);
  // No head can reach a directory this far in, so a longer one would not help.
  if (ifd >= SourceFile::kMaxHeadBytes) return false;
  // The directory's entries, and the values they point to, may need the head to go on.
  if (!tiff.Has(ifd, 2)) return true;
  // A directory at 8 with 20 entries needs 8 + 2 + 240 = 250 bytes.
  return !tiff.Has(ifd, 2 + 12 * std::size_t{tiff.U16(ifd)});
}

bool LooksLikeCameraRaw(std::span<const std::uint8_t> head) {
  if (StartsWith(head, 0, "FUJIFILMCCD-RAW")) return true;                                                     // RAF
  if (StartsWith(head, 0, "IIRO") || StartsWith(head, 0, "IIRS") || StartsWith(head, 0, "MMOR")) return true;  // ORF
  if (StartsWith(head, 0, std::string_view("IIU\0", 4))) return true;                  // RW2, RWL
  if (StartsWith(head, 4, "ftypcrx ")) return true;                                    // CR3
  if (StartsWith(head, 0, std::string_view("II\x1a\0\0\0HEAPCCDR", 14))) return true;  // CRW
  if (StartsWith(head, 0, std::string_view("\0MRM", 4))) return true;                  // MRW
  if (StartsWith(head, 0, "FOVb")) return true;                                        // X3F
  if (IsPhaseOne(head)) return true;                                                   // IIQ
  return HasTiffMagic(head) && IsTiffRaw(head);
}

}  // namespace gp
