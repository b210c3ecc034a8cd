// Baseline scans decoded on threads must give libjpeg the coefficients of its own decode from
// the first bit: every picture here is decoded both ways and must come out the same to the byte,
// clean files through the threads, damaged ones however the decoder chooses.
#include "providers/jpeg/JpegParallelScan.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "providers/core/Orientation.h"
#include "providers/jpeg/JpegBytes.h"
#include "providers/jpeg/JpegDecoder.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LibjpegEncode.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;

// Encodes synthetic pictures with libjpeg, optionally damages the bytes, and decodes each file
// once on one thread and then with several thread counts and cuts. DecodeFile does one decode
// under a given thread setting, and ExpectSameBothWays compares the outcomes, failures included.
// The thread setting lives outside the decoder, so it must be set before a decode and put back
// afterwards. Clean files without restart markers must also report that the threads were really
// used, while for the others only equal results count.
struct Encoding {
  const char* name;
  int width;
  int height;
  int lumaH = 2;  // luma sampling factors; chroma is 1 x 1 (grey: one component)
  int lumaV = 2;
  bool grey = false;
  int quality = 85;
  bool optimize = false;
  int restartRows = 0;
  friend void PrintTo(const Encoding& e, std::ostream* os) { *os << e.name; }
};

// Gradients, hard edges and noise: every kind of coefficient, in every block.
std::vector<std::uint8_t> Photo(int w, int h, int channels) {
  // The generator starts from a fixed seed and wraps in 32 bits, so a given size yields the same
  // pixels on each run.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * channels);
  std::uint32_t noise = 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 9;
        const int base = disc ? 40 + 150 * c : (x * (c + 1) * 255 / w + y * 255 / h) / 2;
        // The top five bits of the noise give 0 to 31, shifted to -16 to 15. The clamp matters:
        // inside the disc the third channel has a base of 40 + 150 * 2 = 340, which saturates at
        // 255.
        pixels[(static_cast<std::size_t>(y) * w + x) * channels + c] =
            static_cast<std::uint8_t>(std::clamp(base + static_cast<int>(noise >> 27) - 16, 0, 255));
      }
  return pixels;
}

std::string Encode(const Encoding& e) {
  const int components = e.grey ? 1 : 3;
  const std::vector<std::uint8_t> pixels = Photo(e.width, e.height, components);
  const std::size_t stride = static_cast<std::size_t>(e.width) * components;
  return test::EncodeWithLibjpeg(
      e.width, e.height, components, e.grey ? JCS_GRAYSCALE : JCS_RGB,
      [&e](jpeg_compress_struct& cinfo) {
        // TRUE holds the quantisation values to the 8-bit range of baseline JPEG, which matters at
        // low qualities.
        jpeg_set_quality(&cinfo, e.quality, TRUE);
        cinfo.optimize_coding = e.optimize ? TRUE : FALSE;
        cinfo.restart_in_rows = e.restartRows;
        // Only luma factors are set; a grey picture has one component and keeps its defaults.
        if (!e.grey) {
          cinfo.comp_info[0].h_samp_factor = e.lumaH;
          cinfo.comp_info[0].v_samp_factor = e.lumaV;
        }
      },
      [&pixels, stride](int y) { return &pixels[static_cast<std::size_t>(y) * stride]; });
}

// When the header can't be read, the remaining fields keep their defaults, so two failed decodes
// compare equal.
struct Decoded {
  bool headerRead = false;
  bool decoded = false;
  bool ahead = false;
  Picture picture;
};

// How the scan is cut for the threads: as the program cuts it, or into waves and shares so small
// that even a small picture meets many seams and waves.
// kCustom: as the caller set it last.
enum class Cut { kAsShipped, kSmall, kCustom };

Decoded DecodeFile(const fs::path& path, int eighths, int threads, Cut cut = Cut::kAsShipped) {
  if (cut == Cut::kSmall) {
    SetParallelScanForTesting(threads, 1, 6000, 700);
  } else if (cut == Cut::kAsShipped) {
    SetParallelScanForTesting(threads, 1);
  }
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  const JpegBytes bytes = JpegBytes::FromFd(fd.get(), fs::file_size(path));
  JpegDecoder decoder(bytes);
  Decoded result;
  result.headerRead = decoder.ReadHeader();
  if (result.headerRead) {
    const int width = std::max(1, decoder.Width() * eighths / 8);
    const int height = std::max(1, decoder.Height() * eighths / 8);
    result.decoded = decoder.Decode(width, height, {}, Orientation::kNormal, result.picture);
    result.ahead = decoder.ScanDecodedAhead();
  }
  SetParallelScanForTesting(0, 0);
  return result;
}

// Decoded on threads (as many as given) and by libjpeg alone, at each reduced scale.
void ExpectSameBothWays(const fs::path& path, bool mustGoAhead, std::initializer_list<int> scales = {1, 2, 4, 8},
                        std::initializer_list<int> threadCounts = {2, 3, 8}) {
  for (const int eighths : scales) {
    SCOPED_TRACE(eighths);
    const Decoded plain = DecodeFile(path, eighths, 1);
    // The reference must come from libjpeg alone, or the threaded decode would be compared with
    // itself.
    ASSERT_FALSE(plain.ahead);
    for (const int threads : threadCounts) {
      for (const Cut cut : {Cut::kAsShipped, Cut::kSmall}) {
        SCOPED_TRACE(threads);
        SCOPED_TRACE(cut == Cut::kSmall ? "small waves" : "waves as shipped");
        const Decoded split = DecodeFile(path, eighths, threads, cut);
        EXPECT_EQ(split.headerRead, plain.headerRead);
        EXPECT_EQ(split.decoded, plain.decoded);
        // Falling back to libjpeg would also give equal pictures, so without this check a clean
        // file could pass with the threads never used.
        if (mustGoAhead) {
          EXPECT_TRUE(split.ahead);
        }
        EXPECT_EQ(split.picture.width, plain.picture.width);
        EXPECT_EQ(split.picture.height, plain.picture.height);
        // A plain comparison keeps gtest from printing whole pixel buffers on a mismatch.
        EXPECT_TRUE(split.picture.bgra == plain.picture.bgra);
      }
    }
  }
}

class ParallelScan : public testing::TestWithParam<Encoding> {};

TEST_P(ParallelScan, GivesLibjpegsOwnPicture) {
  const Encoding& e = GetParam();
  const std::string jpeg = Encode(e);
  // With restart markers the decoder may choose either way, so only the result is compared.
  ExpectSameBothWays(test::WriteScratchFile("parallel-scan.jpg", jpeg), e.restartRows == 0);
}

INSTANTIATE_TEST_SUITE_P(Layouts, ParallelScan,
                         testing::Values(Encoding{"Subsampled420", 1200, 800},
                                         Encoding{"Subsampled422", 1000, 700, 2, 1},
                                         Encoding{"Subsampled440", 900, 700, 1, 2}, Encoding{"Full444", 800, 600, 1, 1},
                                         Encoding{"Subsampled411", 1000, 600, 4, 1},
                                         Encoding{"Grey", 1100, 900, 1, 1, true}, Encoding{"PartialMcus", 1001, 667},
                                         Encoding{"Tiny", 17, 9},
                                         Encoding{"QualityHundredOptimised", 900, 600, 2, 2, false, 100, true},
                                         Encoding{"LowQualityOptimised", 1300, 900, 2, 2, false, 30, true},
                                         Encoding{"ManyWaves", 2600, 1900, 2, 2, false, 92},
                                         Encoding{"RestartMarkers", 1000, 700, 2, 2, false, 85, false, 2}),
                         test::CaseName());

// Sets at to the first byte after the scan header and returns the file unchanged. The big-endian
// length counts its own two bytes but not the marker: for three components it is 12, so at moves
// on by 14. The file must contain a scan.
std::string FirstScanData(const std::string& jpeg, std::size_t& at) {
  at = jpeg.find("\xFF\xDA");
  at += 2 + ((static_cast<std::uint8_t>(jpeg[at + 2]) << 8) | static_cast<std::uint8_t>(jpeg[at + 3]));
  return jpeg;
}

// scan is the offset of the first entropy-coded byte; apply works on its own copy of the file.
struct Damage {
  const char* name;
  std::string (*apply)(std::string jpeg, std::size_t scan);
  friend void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }
};

class DamagedParallelScan : public testing::TestWithParam<Damage> {};

// A code that matches nothing, data cut short, a stray marker: libjpeg's own recovery, whichever
// way the scan was decoded.
TEST_P(DamagedParallelScan, GivesLibjpegsOwnPicture) {
  std::size_t scan = 0;
  const std::string clean = FirstScanData(Encode({"", 1400, 1000, 2, 2, false, 90, true}), scan);
  ExpectSameBothWays(test::WriteScratchFile("damaged-scan.jpg", GetParam().apply(clean, scan)), false);
}

// Spreads the changes evenly and stops short of the end: 9 places fall at 1/11 to 9/11 of the
// scan. Bytes equal to or just after 0xFF are stepped over, so existing markers and stuffed zeros
// stay whole.
std::string Flip(std::string jpeg, std::size_t scan, int places, char mask) {
  for (int k = 1; k <= places; ++k) {
    std::size_t at = scan + (jpeg.size() - scan) * static_cast<std::size_t>(k) / (places + 2);
    while (jpeg[at] == '\xFF' || jpeg[at - 1] == '\xFF') ++at;
    jpeg[at] = static_cast<char>(jpeg[at] ^ mask);
  }
  return jpeg;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedParallelScan,
    testing::Values(
        Damage{"BitsFlippedAcrossTheScan", [](std::string j, std::size_t s) { return Flip(j, s, 9, 0x35); }},
        Damage{"OneBitFlipped", [](std::string j, std::size_t s) { return Flip(j, s, 1, 0x08); }},
        Damage{"CutInTheScan", [](std::string j, std::size_t s) { return j.substr(0, s + (j.size() - s) * 3 / 5); }},
        Damage{"CutJustBeforeTheEnd", [](std::string j, std::size_t) { return j.substr(0, j.size() - 40); }},
        Damage{"StrayRestartMarker",
               [](std::string j, std::size_t s) { return j.insert(s + (j.size() - s) / 2, "\xFF\xD3"); }},
        Damage{"OnesInsteadOfData",
               [](std::string j, std::size_t s) {
                 j.replace(s + (j.size() - s) / 3, 5000, std::string(5000, '\xFE'));
                 return j;
               }},
        Damage{"ZerosInsteadOfData",
               [](std::string j, std::size_t s) {
                 j.replace(s + (j.size() - s) / 4, 20000, std::string(20000, '\0'));
                 return j;
               }},
        Damage{"StuffedBytesAndFillBytes",
               [](std::string j, std::size_t s) { return j.insert(s + (j.size() - s) / 2, "\xFF\xFF\xFF\x00", 4); }},
        Damage{"MotionPhotoAfterTheEnd",
               [](std::string j, std::size_t) {
                 return j +
                        std::string(
                            "\0\0\0\x18"
                            "ftypmp42",
                            12) +
                        std::string(300000, 'M');
               }}),
    test::CaseName());

// Periodic data, where the threads' guesses never fall into step: they give up (in the first wave
// to libjpeg, in a later one by decoding it straight on) and the picture is libjpeg's own.
TEST(PeriodicParallelScan, GivesLibjpegsOwnPicture) {
  std::size_t scan = 0;
  const std::string clean = FirstScanData(Encode({"", 2000, 1500, 2, 2, false, 99}), scan);
  const std::size_t firstWave = jpeg::ScanSplit{}.waveBytes;
  ASSERT_GT(clean.size(), scan + 2 * firstWave) << "the scan must span waves as shipped";
  struct Case {
    const char* name;
    std::size_t from;  // where the data becomes periodic
    char byte;
  };
  for (const Case& c : {Case{"zero bits throughout", scan, '\0'}, Case{"one byte repeated throughout", scan, '\x55'},
                        Case{"one byte repeated after the first wave", scan + firstWave + 20000, '\x55'}}) {
    SCOPED_TRACE(c.name);
    std::string jpeg = clean;
    jpeg.replace(c.from, jpeg.size() - 2 - c.from, std::string(jpeg.size() - 2 - c.from, c.byte));
    ExpectSameBothWays(test::WriteScratchFile("periodic-scan.jpg", jpeg), false, {1, 8}, {3, 8});
  }
}

// A scan that stops in a run of fill bytes with its stuffed zero after them, then the file's end,
// at every place and for several wave sizes: wherever the run falls against a wave's or a
// share's end, the threads must read it as libjpeg does.
TEST(ParallelScanFillBytes, ARunOfFillBytesAtTheEndGivesLibjpegsOwnPicture) {
  std::size_t scan = 0;
  const std::string clean = FirstScanData(Encode({"", 420, 300, 2, 2, false, 90}), scan);
  const std::size_t data = clean.size() - 2 - scan;
  struct Split {
    std::size_t waveBytes, shareBytes;
  };
  const char* const sweep = std::getenv("GP_FILL_SWEEP");  // "wide": the sweep run by hand
  const bool wide = sweep != nullptr && std::string(sweep) == "wide";
  const std::size_t step = wide ? 37 : data / 29 + 1;
  for (const Split split : {Split{6000, 700}, Split{8192, 2048}}) {
    for (const std::size_t run : {std::size_t{2}, std::size_t{5000}}) {
      for (std::size_t cut = scan + 1; cut < scan + data; cut += step) {
        std::string jpeg = clean.substr(0, cut);
        if (jpeg.back() == '\xFF') jpeg.pop_back();
        jpeg += std::string(run, '\xFF') + std::string(1, '\0');
        const fs::path path = test::WriteScratchFile("fill-run.jpg", jpeg);
        SetParallelScanForTesting(1, 1);
        const Decoded plain = DecodeFile(path, 8, 1);
        SetParallelScanForTesting(3, 1, split.waveBytes, split.shareBytes);
        const Decoded split3 = DecodeFile(path, 8, 3, Cut::kCustom);
        ASSERT_EQ(split3.decoded, plain.decoded)
            << "cut " << cut - scan << " run " << run << " wave " << split.waveBytes;
        ASSERT_TRUE(split3.picture.bgra == plain.picture.bgra)
            << "cut " << cut - scan << " of " << data << ", run of " << run << ", waves of " << split.waveBytes;
      }
    }
  }
}

// Every JPEG of the real-world samples, the broken ones included.
TEST(ParallelScanSamples, GiveLibjpegsOwnPictures) {
  // Fewer scales and one thread count keep this to six decodes a file. Going ahead is not
  // demanded, since the samples include broken files.
  for (const char* folder : {"jpeg", "broken/jpeg"}) {
    for (const auto& entry : fs::recursive_directory_iterator(test::TestData(folder))) {
      if (!entry.is_regular_file()) continue;
      SCOPED_TRACE(entry.path().string());
      ExpectSameBothWays(entry.path(), false, {1, 4}, {3});
    }
  }
}

}  // namespace
}  // namespace gp
