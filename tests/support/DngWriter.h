// DNG fixtures written in code: a 16-bit RGGB mosaic of the quadrant picture (red, green,
// blue, white) with the camera's neutral and an identity colour matrix, optionally behind a JPEG
// preview in the first directory, with an orientation. A DNG is a TIFF, so this is all it takes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/LibjpegEncode.h"

namespace gp::test {

struct DngFixture {
  int width = 120;  // even: whole Bayer cells
  int height = 80;
  int orientation = 1;
  // The preview's size; 0 for none. Its picture is the quadrants, as the mosaic's.
  int previewWidth = 0;
  int previewHeight = 0;
  // An EXIF orientation inside the preview JPEG itself (0: no EXIF), as some cameras write.
  int previewExifOrientation = 0;
  // Whether the mosaic's data is written; without it the file ends where it would begin.
  bool mosaic = true;
};

// Red, green, blue and white quadrants as RGB bytes.
inline std::vector<std::uint8_t> QuadrantRgb(int width, int height) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const bool right = x >= width / 2, bottom = y >= height / 2;
      std::uint8_t* p = rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
      p[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
      p[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
      p[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
    }
  return rgb;
}

inline std::string QuadrantJpeg(int width, int height) {
  const std::vector<std::uint8_t> rgb = QuadrantRgb(width, height);
  return EncodeWithLibjpeg(
      width, height, 3, JCS_RGB, [](jpeg_compress_struct& c) { jpeg_set_quality(&c, 95, TRUE); },
      [&](int y) { return rgb.data() + static_cast<std::size_t>(y) * width * 3; });
}

// A little-endian TIFF laid out as cameras write theirs: the first directory right after the
// header (where recognisers look), its values after it, the image data last. libtiff puts
// directories after the data, which no camera does.
class TiffLayout {
 public:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::string bytes;  // the value, little-endian
  };
  struct Directory {
    std::vector<Entry> entries;
    std::string data;                // the one strip
    std::uint32_t claimedBytes = 0;  // StripByteCounts when not data's size (a file cut short)
  };

  template <typename T>
  static std::string Le(std::initializer_list<T> values) {
    std::string out;
    for (T v : values)
      for (std::size_t i = 0; i < sizeof(T); ++i)
        out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
    return out;
  }
  static Entry Short(std::uint16_t tag, std::initializer_list<std::uint16_t> v) {
    return {tag, 3, static_cast<std::uint32_t>(v.size()), Le(v)};
  }
  static Entry Long(std::uint16_t tag, std::initializer_list<std::uint32_t> v) {
    return {tag, 4, static_cast<std::uint32_t>(v.size()), Le(v)};
  }
  static Entry Byte(std::uint16_t tag, std::initializer_list<std::uint8_t> v) {
    return {tag, 1, static_cast<std::uint32_t>(v.size()), Le(v)};
  }
  static Entry Ascii(std::uint16_t tag, const std::string& text) {
    return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
  }
  // Signed rationals over 10000.
  static Entry SRational(std::uint16_t tag, std::initializer_list<double> v) {
    std::string bytes;
    for (double x : v) bytes += Le<std::int32_t>({static_cast<std::int32_t>(x * 10000), 10000});
    return {tag, 10, static_cast<std::uint32_t>(v.size()), bytes};
  }
  static Entry Rational(std::uint16_t tag, std::initializer_list<double> v) {
    std::string bytes;
    for (double x : v) bytes += Le<std::uint32_t>({static_cast<std::uint32_t>(x * 10000), 10000});
    return {tag, 5, static_cast<std::uint32_t>(v.size()), bytes};
  }

  // The first directory and, when there is a second, the second as its sub-directory.
  static std::string Write(Directory first, std::optional<Directory> sub) {
    std::vector<Directory*> dirs = {&first};
    if (sub) dirs.push_back(&*sub);
    // Placeholders of the offsets filled in below.
    for (Directory* d : dirs) d->entries.push_back(Long(273, {0}));  // StripOffsets
    for (Directory* d : dirs)
      d->entries.push_back(
          Long(279, {d->claimedBytes != 0 ? d->claimedBytes : static_cast<std::uint32_t>(d->data.size())}));
    if (sub) first.entries.push_back(Long(330, {0}));  // SubIFDs
    std::vector<std::uint32_t> at, dataAt;
    std::uint32_t next = 8;
    for (Directory* d : dirs) {
      at.push_back(next);
      next += BlockSize(*d);
    }
    for (Directory* d : dirs) {
      dataAt.push_back(next);
      next += static_cast<std::uint32_t>(d->data.size());
    }
    for (std::size_t i = 0; i < dirs.size(); ++i)
      for (Entry& e : dirs[i]->entries) {
        if (e.tag == 273) e.bytes = Le<std::uint32_t>({dataAt[i]});
        if (e.tag == 330 && sub) e.bytes = Le<std::uint32_t>({at[1]});
      }
    std::string out = "II*" + std::string(1, '\0') + Le<std::uint32_t>({8});
    for (std::size_t i = 0; i < dirs.size(); ++i) out += Block(*dirs[i], at[i]);
    for (Directory* d : dirs) out += d->data;
    return out;
  }

 private:
  static std::uint32_t Padded(std::size_t n) { return static_cast<std::uint32_t>((n + 1) & ~std::size_t{1}); }
  static std::uint32_t BlockSize(const Directory& d) {
    std::uint32_t size = 2 + 12 * static_cast<std::uint32_t>(d.entries.size()) + 4;
    for (const Entry& e : d.entries)
      if (e.bytes.size() > 4) size += Padded(e.bytes.size());
    return size;
  }
  static std::string Block(Directory& d, std::uint32_t at) {
    std::sort(d.entries.begin(), d.entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::string head = Le<std::uint16_t>({static_cast<std::uint16_t>(d.entries.size())}), values;
    std::uint32_t valuesAt = at + 2 + 12 * static_cast<std::uint32_t>(d.entries.size()) + 4;
    for (const Entry& e : d.entries) {
      head += Le<std::uint16_t>({e.tag, e.type}) + Le<std::uint32_t>({e.count});
      if (e.bytes.size() <= 4) {
        head += e.bytes + std::string(4 - e.bytes.size(), '\0');
      } else {
        head += Le<std::uint32_t>({valuesAt + static_cast<std::uint32_t>(values.size())});
        values += e.bytes + std::string(Padded(e.bytes.size()) - e.bytes.size(), '\0');
      }
    }
    return head + Le<std::uint32_t>({0}) + values;
  }
};

inline void AddDngCamera(std::vector<TiffLayout::Entry>& entries, int orientation) {
  using L = TiffLayout;
  entries.push_back(L::Byte(0xC612, {1, 4, 0, 0}));  // DNGVersion
  entries.push_back(L::Byte(0xC613, {1, 1, 0, 0}));  // DNGBackwardVersion
  entries.push_back(L::Ascii(271, "Glimmerpane"));
  entries.push_back(L::Ascii(272, "Fixture"));
  entries.push_back(L::Ascii(0xC614, "Glimmerpane Fixture"));  // UniqueCameraModel
  entries.push_back(L::Short(274, {static_cast<std::uint16_t>(orientation)}));
  entries.push_back(L::SRational(0xC621, {1, 0, 0, 0, 1, 0, 0, 0, 1}));  // ColorMatrix1
  entries.push_back(L::Rational(0xC628, {1, 1, 1}));                     // AsShotNeutral
}

// The fixture's bytes.
inline std::string DngBytes(const DngFixture& f) {
  using L = TiffLayout;
  L::Directory raw;
  raw.entries = {L::Long(254, {0}),
                 L::Long(256, {static_cast<std::uint32_t>(f.width)}),
                 L::Long(257, {static_cast<std::uint32_t>(f.height)}),
                 L::Short(258, {16}),
                 L::Short(259, {1}),
                 L::Short(262, {32803}),  // CFA
                 L::Short(277, {1}),
                 L::Long(278, {static_cast<std::uint32_t>(f.height)}),
                 L::Short(284, {1}),
                 L::Short(0x828D, {2, 2}),       // CFARepeatPatternDim
                 L::Byte(0x828E, {0, 1, 1, 2}),  // CFAPattern: RGGB
                 L::Long(0xC61D, {65535})};      // WhiteLevel
  const std::vector<std::uint8_t> rgb = QuadrantRgb(f.width, f.height);
  raw.claimedBytes = static_cast<std::uint32_t>(f.width) * f.height * 2;
  for (int y = 0; y < f.height && f.mosaic; ++y)
    for (int x = 0; x < f.width; ++x) {
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      raw.data += L::Le<std::uint16_t>(
          {static_cast<std::uint16_t>(rgb[(static_cast<std::size_t>(y) * f.width + x) * 3 + channel] * 257)});
    }
  if (f.previewWidth <= 0) {
    AddDngCamera(raw.entries, f.orientation);
    return L::Write(std::move(raw), std::nullopt);
  }
  L::Directory preview;
  preview.entries = {L::Long(254, {1}),  // a reduced image
                     L::Long(256, {static_cast<std::uint32_t>(f.previewWidth)}),
                     L::Long(257, {static_cast<std::uint32_t>(f.previewHeight)}),
                     L::Short(258, {8, 8, 8}),
                     L::Short(259, {7}),  // JPEG
                     L::Short(262, {6}),  // YCbCr
                     L::Short(277, {3}),
                     L::Long(278, {static_cast<std::uint32_t>(f.previewHeight)}),
                     L::Short(284, {1})};
  AddDngCamera(preview.entries, f.orientation);
  preview.data = QuadrantJpeg(f.previewWidth, f.previewHeight);
  if (f.previewExifOrientation != 0) {
    const std::string tiff = "II*" + std::string(1, '\0') + L::Le<std::uint32_t>({8}) + L::Le<std::uint16_t>({1}) +
                             L::Le<std::uint16_t>({0x0112, 3}) + L::Le<std::uint32_t>({1}) +
                             L::Le<std::uint16_t>({static_cast<std::uint16_t>(f.previewExifOrientation), 0}) +
                             L::Le<std::uint32_t>({0});
    const std::string app1 = "Exif" + std::string(2, '\0') + tiff;
    preview.data.insert(2, "\xFF\xE1" + std::string(1, static_cast<char>((app1.size() + 2) >> 8)) +
                               std::string(1, static_cast<char>((app1.size() + 2) & 0xFF)) + app1);
  }
  return L::Write(std::move(preview), std::move(raw));
}

}  // namespace gp::test
