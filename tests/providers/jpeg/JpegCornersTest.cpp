// JPEG files that decoders show in their own way: cut short (a motion photo whose video was
// lost with the end of the picture), damaged scan data, an Ultra HDR photo whose gain map
// follows the picture. The thumbnail must be the picture a plain full decode by libjpeg gives
// (the decoded part, then grey; the SDR base image alone), shrunk by area averaging.
#include <turbojpeg.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "providers/jpeg/JpegFamily.h"
#include "tests/support/CornerFixtures.h"

namespace gp {
namespace {

// A photo-like picture: soft gradients with sharp-edged shapes.
std::vector<std::uint8_t> Painting(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
      const bool disc = (x - w / 3) * (x - w / 3) + (y - h / 2) * (y - h / 2) < h * h / 16;
      p[0] = static_cast<std::uint8_t>(disc ? 240 : 255 * x / w);
      p[1] = static_cast<std::uint8_t>(disc ? 30 : 255 * y / h);
      p[2] = static_cast<std::uint8_t>((x / 40 + y / 40) % 2 == 0 ? 200 : 60);
    }
  return rgb;
}

std::string Encode(const std::vector<std::uint8_t>& pixels, int w, int h, int format, int subsampling, int flags) {
  std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(compressor.get(), pixels.data(), w, 0, h, format, &buffer, &size, subsampling, 90, flags), 0);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return jpeg;
}

constexpr int kWidth = 1200, kHeight = 800;

std::string Photo(bool progressive) {
  return Encode(Painting(kWidth, kHeight), kWidth, kHeight, TJPF_RGB, TJSAMP_420, progressive ? TJFLAG_PROGRESSIVE : 0);
}

// libjpeg's own full-size decode, warnings (a cut or damaged stream) accepted, as a viewer does.
test::FullImage PlainDecode(const std::string& jpeg) {
  std::unique_ptr<void, int (*)(tjhandle)> decompressor(tjInitDecompress(), tjDestroy);
  int w = 0, h = 0, subsampling = 0, colourspace = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(decompressor.get(), bytes, jpeg.size(), &w, &h, &subsampling, &colourspace) != 0) return {};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  if (tjDecompress2(decompressor.get(), bytes, jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(decompressor.get()) != TJERR_WARNING)
    return {};
  test::FullImage image = test::BlankImage(w, h);
  for (std::size_t i = 0; i < rgb.size() / 3; ++i) {
    for (int c = 0; c < 3; ++c)
      image.rgba[i * 4 + static_cast<std::size_t>(c)] = rgb[i * 3 + static_cast<std::size_t>(c)] / 255.0;
    image.rgba[i * 4 + 3] = 1;
  }
  return image;
}

std::size_t FirstScan(const std::string& jpeg) { return jpeg.find("\xFF\xDA"); }

std::string CutAt(const std::string& jpeg, double fractionOfScans) {
  const std::size_t scan = FirstScan(jpeg);
  return jpeg.substr(0, scan + static_cast<std::size_t>(static_cast<double>(jpeg.size() - scan) * fractionOfScans));
}

// What a phone appends to a motion photo: the start of an MP4 file.
const std::string kVideoStart = std::string(
                                    "\0\0\0\x18"
                                    "ftypmp42\0\0\0\0mp42isom",
                                    24) +
                                std::string(4000, '\x42');

std::string Segment(std::uint8_t marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length)} +
         payload;
}

// The Ultra HDR layout: the SDR picture with its gain-map metadata (XMP and a multi-picture
// index in APP2) and, after its end, the gain map as a second, grey JPEG.
std::string UltraHdr(bool progressive) {
  std::string primary = Photo(progressive);
  const std::string xmp =
      std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
      R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
      R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0"/>)"
      R"(</rdf:RDF></x:xmpmeta>)";
  const std::string mpf = std::string("MPF\0II*\0\x08\0\0\0", 12) + std::string(40, '\0');
  primary.insert(2, Segment(0xE1, xmp) + Segment(0xE2, mpf));
  std::vector<std::uint8_t> gain(static_cast<std::size_t>(kWidth / 4) * (kHeight / 4));
  for (std::size_t i = 0; i < gain.size(); ++i) gain[i] = static_cast<std::uint8_t>(i * 7 % 256);
  return primary + Encode(gain, kWidth / 4, kHeight / 4, TJPF_GRAY, TJSAMP_GRAY, 0);
}

// Flips bits at a few places in the scans, away from markers.
std::string Damaged(std::string jpeg) {
  const std::size_t scan = FirstScan(jpeg);
  for (int k = 1; k <= 5; ++k) {
    std::size_t at = scan + (jpeg.size() - scan) * static_cast<std::size_t>(k) / 7;
    while (jpeg[at] == '\xFF' || jpeg[at - 1] == '\xFF') ++at;
    jpeg[at] = static_cast<char>(jpeg[at] ^ 0x35);
  }
  return jpeg;
}

struct JpegCase {
  const char* name;
  std::function<std::string()> make;
  friend void PrintTo(const JpegCase& c, std::ostream* os) { *os << c.name; }
};

class JpegCorners : public testing::TestWithParam<JpegCase> {};

TEST_P(JpegCorners, MatchesAPlainFullDecodeShrunkByAreaAveraging) {
  const std::string jpeg = GetParam().make();
  const test::FullImage reference = PlainDecode(jpeg);
  ASSERT_EQ(reference.width, kWidth);
  const auto path = test::WriteScratchFile("corner.jpg", jpeg);
  // 256 decodes at a reduced DCT scale, 100 at one eighth (the DC-only path for progressive files).
  for (const Box box : {Box{256, 256}, Box{100, 100}}) {
    SCOPED_TRACE(box.width);
    // Both are libjpeg's decodes of the same coefficients: only rounding and the reduced-scale
    // inverse DCT may differ. Colour smeared over 16-pixel blocks at one eighth costs about 6.
    test::ExpectCloseAtFittedSize(*MakeJpegProvider(), path, box, reference, 2.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, JpegCorners,
    testing::Values(JpegCase{"BaselineCutInItsScan", [] { return CutAt(Photo(false), 0.45); }},
                    JpegCase{"ProgressiveCutInItsFirstScan", [] { return CutAt(Photo(true), 0.04); }},
                    JpegCase{"ProgressiveCutInALaterScan", [] { return CutAt(Photo(true), 0.6); }},
                    JpegCase{"MotionPhotoWhole", [] { return Photo(false) + kVideoStart; }},
                    JpegCase{"MotionPhotoCutInThePicture", [] { return CutAt(Photo(false), 0.6); }},
                    JpegCase{"MotionPhotoWithoutTheEndOfItsPicture",
                             [] { return CutAt(Photo(false), 0.7) + kVideoStart; }},
                    JpegCase{"UltraHdrBaseline", [] { return UltraHdr(false); }},
                    JpegCase{"UltraHdrProgressive", [] { return UltraHdr(true); }},
                    JpegCase{"DamagedBaselineScan", [] { return Damaged(Photo(false)); }},
                    JpegCase{"DamagedProgressiveScans", [] { return Damaged(Photo(true)); }}),
    test::CaseName());

}  // namespace
}  // namespace gp
