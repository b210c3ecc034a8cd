// The JPEG provider against the real-world samples and against JPEGs made here with TurboJPEG
// and libjpeg, with EXIF and ICC segments assembled by hand.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

// jpeglib.h needs FILE declared first.
#include <jpeglib.h>
#include <lcms2.h>
#include <turbojpeg.h>

#include "base/UniqueFd.h"
#include "providers/core/Downscaler.h"
#include "providers/core/Orientation.h"
#include "providers/core/Registry.h"
#include "providers/jpeg/JpegBytes.h"
#include "providers/jpeg/JpegDcScans.h"
#include "providers/jpeg/JpegDecoder.h"
#include "providers/jpeg/JpegFamily.h"
#include "tests/support/CaseNames.h"
#include "tests/support/LibjpegEncode.h"
#include "tests/support/ProviderHarness.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::TestData;
using test::WriteScratchFile;
using Rgb = std::array<int, 3>;

// ---- Running the provider ----------------------------------------------------------------

using Result = test::Rendered;

// The provider is built on the first call and then shared by every test in the process, so a test
// must not count on getting a fresh one.
const ThumbnailProvider& Jpeg() {
  static const auto provider = MakeJpegProvider();
  return *provider;
}

// The default box of 256x256 is the one the sizes in Samples() are written for; changing it here
// would invalidate that table.
Result RenderFile(const fs::path& path, Box box = {256, 256}) { return test::RenderWith(Jpeg(), path, box); }

// The bytes go through a real scratch file, so made-up JPEGs take the same route as the samples.
// The file name is a parameter because the typing tests give files a misleading extension.
Result RenderBytes(const std::string& bytes, Box box = {256, 256}, const std::string& name = "x.jpg") {
  return RenderFile(WriteScratchFile(name, bytes), box);
}

// ---- Looking at pictures -----------------------------------------------------------------

Rgb At(const Picture& picture, int x, int y) {
  // Pictures store blue first. Going through PixelAt gives red, green, blue order, which is what
  // the expected colours in the tables use; alpha is dropped here and checked by AllOpaque
  // instead.
  const test::Pixel p = test::PixelAt(picture, x, y);
  return {p.r, p.g, p.b};
}

// Each channel is averaged over the whole picture and rounded to the nearest integer, so
// comparisons against it carry up to half a step of rounding on top of compression noise.
Rgb Mean(const Picture& picture) {
  const test::Colour mean = test::MeanColour(picture);
  return {static_cast<int>(std::lround(mean.r)), static_cast<int>(std::lround(mean.g)),
          static_cast<int>(std::lround(mean.b))};
}

// The largest difference in one channel, not a sum: {128, 128, 100} against {130, 125, 100} is 3.
// A tolerance of 4 therefore means that no channel is off by more than 4.
int Distance(Rgb a, Rgb b) { return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])}); }

// Looks at every fourth byte starting with the fourth, which is alpha in BGRA. An empty picture
// passes, so callers check the verdict first.
bool AllOpaque(const Picture& picture) {
  for (std::size_t i = 3; i < picture.bgra.size(); i += 4) {
    if (picture.bgra[i] != 255) return false;
  }
  return true;
}

// Mean absolute difference of two same-sized pictures, after shrinking both to 32 pixels wide
// so that resampling and compression noise count for little.
double Difference(const Picture& a, const Picture& b) {
  // Pictures of different sizes count as differing by 255, the largest mean there can be, so a
  // "less than" check also fails when the size is wrong, for example when a turned picture kept
  // its stored width and height.
  if (a.width != b.width || a.height != b.height) return 255;
  // The height follows the width and is at least 1: 256x171 shrinks to 32x21 and 171x256 to 32x47.
  // A picture narrower than 32 keeps its own width.
  const int w = std::min(32, a.width);
  const int h = std::max(1, a.height * w / a.width);
  const Picture sa =
      Downscale(a.bgra.data(), 4 * static_cast<std::size_t>(a.width), a.width, a.height, RowFormat::kBgra8, w, h);
  const Picture sb =
      Downscale(b.bgra.data(), 4 * static_cast<std::size_t>(b.width), b.width, b.height, RowFormat::kBgra8, w, h);
  double sum = 0;
  // Alpha bytes take part as well. Where both pictures are opaque they add nothing to the sum but
  // still count in the divisor, so the result is three quarters of the mean over the colour
  // channels alone. The tolerances in the tests are on that scale.
  for (std::size_t i = 0; i < sa.bgra.size(); ++i) sum += std::abs(sa.bgra[i] - sb.bgra[i]);
  return sum / static_cast<double>(sa.bgra.size());
}

// ---- Making JPEGs ------------------------------------------------------------------------

using Painter = std::function<Rgb(int x, int y)>;

// Gives tightly packed rows, top row first, three bytes per pixel, which is the layout Compress
// expects for TJPF_RGB. A painter must stay within 0 to 255, since the cast wraps other values:
// 256 would become 0.
std::vector<std::uint8_t> Paint(int w, int h, const Painter& paint) {
  std::vector<std::uint8_t> rgb;
  rgb.reserve(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int c : paint(x, y)) rgb.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return rgb;
}

// The colour is captured by value, so the painter may outlive the argument it was made from.
Painter Flat(Rgb colour) {
  return [colour](int, int) { return colour; };
}

// Red top-left, green top-right, blue bottom-left, white bottom-right: any turn or mirror
// moves a recognisable colour into each corner.
Painter Quadrants(int w, int h) {
  // The halves meet at w / 2 and h / 2 in integer division, so with an odd size the right and
  // bottom parts are one pixel larger.
  return [w, h](int x, int y) -> Rgb {
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    if (!bottom) return right ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    return right ? Rgb{255, 255, 255} : Rgb{0, 0, 255};
  };
}

// The pixels must be packed without padding in the given TurboJPEG format. A null buffer with size
// 0 makes TurboJPEG allocate the output itself, so the result is copied into the string before
// tjFree gives that memory back.
std::string Compress(const std::vector<std::uint8_t>& pixels, int w, int h, int format, int subsampling = TJSAMP_420,
                     int flags = 0) {
  std::unique_ptr<void, int (*)(tjhandle)> compressor(tjInitCompress(), tjDestroy);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int failed =
      tjCompress2(compressor.get(), pixels.data(), w, 0, h, format, &buffer, &size, subsampling, 95, flags);
  // EXPECT and not ASSERT, because GoogleTest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string.
  EXPECT_EQ(failed, 0) << tjGetErrorStr2(compressor.get());
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return jpeg;
}

// Colour is stored at 4:2:0, one chroma sample for each 2x2 pixels, so sharp colour edges blur and
// tests sample away from them. The flags are there for TJFLAG_PROGRESSIVE.
std::string EncodeRgb(int w, int h, const Painter& paint, int flags = 0) {
  return Compress(Paint(w, h, paint), w, h, TJPF_RGB, TJSAMP_420, flags);
}

// Writes a JPEG with a single component, from one byte per pixel. The profile tests need this,
// since a grey image and an RGB profile do not belong together.
std::string EncodeGrey(int w, int h, int value) {
  return Compress(std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, static_cast<std::uint8_t>(value)), w, h,
                  TJPF_GRAY, TJSAMP_GRAY);
}

// Plain four-channel CMYK through libjpeg, which TurboJPEG does not write (it writes YCCK).
std::string EncodeCmyk(int w, int h, std::array<std::uint8_t, 4> samples, bool adobeMarker) {
  // One row serves the whole picture, as every pixel has the same four samples. They are written
  // exactly as given, so the caller decides whether 255 means full ink or none.
  std::vector<std::uint8_t> row(static_cast<std::size_t>(w) * 4);
  for (std::size_t i = 0; i < row.size(); ++i) row[i] = samples[i % 4];
  return test::EncodeWithLibjpeg(
      w, h, 4, JCS_CMYK,
      [adobeMarker](jpeg_compress_struct& cinfo) {
        // The order matters: for CMYK, jpeg_set_colorspace switches the Adobe marker on by itself,
        // so the wanted value has to be assigned afterwards or the files meant to lack the marker
        // would carry it.
        jpeg_set_colorspace(&cinfo, JCS_CMYK);
        cinfo.write_Adobe_marker = adobeMarker ? TRUE : FALSE;
        jpeg_set_quality(&cinfo, 95, TRUE);
      },
      [&row](int) { return row.data(); });
}

// The length field is big-endian and counts its own two bytes but not the marker: the payload "x"
// under marker FE becomes FF FE 00 03 78. Because the field has 16 bits, a payload can be at most
// 65533 bytes.
std::string Segment(std::uint8_t marker, const std::string& payload) {
  const std::size_t length = payload.size() + 2;
  std::string segment = {'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                         static_cast<char>(length & 0xFF)};
  return segment + payload;
}

// Segments go right after SOI, in front of whatever the encoder wrote.
std::string WithSegments(const std::string& jpeg, const std::string& segments) {
  // The first two bytes are the SOI marker, which has to stay at the very start of the file.
  return jpeg.substr(0, 2) + segments + jpeg.substr(2);
}

// Writes a small TIFF structure strictly front to back in either byte order. It does not track
// offsets, so the caller must work out where each directory lands and append the parts in that
// order.
class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {
    // The length is passed explicitly because the header holds a zero byte, at which a plain C
    // string would end.
    bytes_ = big_ ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
    // The offset of the first directory: 8, directly behind this header, which is itself eight
    // bytes long.
    U32(8);
  }
  void U16(unsigned v) { Put(v, 2); }
  void U32(unsigned v) { Put(v, 4); }
  // One directory entry of 12 bytes: tag, type, a count fixed at 1, and a four-byte value field.
  // ExifPayload's offsets rely on that size.
  void Entry(unsigned tag, unsigned type, unsigned value) {
    U16(tag);
    U16(type);
    U32(1);
    // A short sits at the front of its field in both byte orders. Writing it with U32 would go
    // wrong for big-endian files: the value 6 must come out as 00 06 00 00, not 00 00 00 06.
    if (type == 3) {  // SHORT: value in the first two bytes of the field
      U16(value);
      U16(0);
    } else {
      U32(value);
    }
  }
  // A mutable reference, so that ExifPayload can append the raw preview behind the directories.
  std::string& Bytes() { return bytes_; }

 private:
  // Big-endian starts with the highest byte, little-endian with the lowest: 0x0112 in two bytes is
  // written as 01 12 or 12 01.
  void Put(unsigned v, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = big_ ? 8 * (size - 1 - i) : 8 * i;
      bytes_.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
  }
  bool big_;
  std::string bytes_;
};

// An APP1 EXIF payload: IFD0 with the Orientation tag, and IFD1 pointing at a preview if given.
std::string ExifPayload(int orientation, const std::string& preview = "", bool bigEndian = false) {
  TiffWriter tiff(bigEndian);
  // Offsets count from the TIFF header, not from the "Exif" prefix. IFD0 is a two-byte entry
  // count, one entry and a four-byte link, so IFD1 starts at 8 + 2 + 12 + 4 = 26.
  constexpr unsigned kIfd1 = 8 + 2 + 12 + 4;
  // IFD1 has two entries, which puts the preview at 26 + 2 + 24 + 4 = 56. Adding an entry to
  // either directory means changing these sums too.
  constexpr unsigned kPreview = kIfd1 + 2 + 2 * 12 + 4;
  tiff.U16(1);
  tiff.Entry(0x0112, 3, static_cast<unsigned>(orientation));
  // The link to the next directory; 0 ends the chain, so without a preview there is no IFD1 at
  // all.
  tiff.U32(preview.empty() ? 0 : kIfd1);
  if (!preview.empty()) {
    tiff.U16(2);
    tiff.Entry(0x0201, 4, kPreview);  // JPEGInterchangeFormat
    tiff.Entry(0x0202, 4, static_cast<unsigned>(preview.size()));
    tiff.U32(0);
    tiff.Bytes() += preview;
  }
  // The prefix is six bytes including two zeros, hence the explicit length. It is added last so
  // that it does not shift the offsets written above.
  return std::string("Exif\0\0", 6) + tiff.Bytes();
}

// The whole payload has to fit in one segment, which leaves 65533 - 6 - 56 = 65471 bytes for a
// preview.
std::string ExifSegment(int orientation, const std::string& preview = "", bool bigEndian = false) {
  return Segment(0xE1, ExifPayload(orientation, preview, bigEndian));
}

// ---- ICC profiles ------------------------------------------------------------------------

struct ProfileCloser {
  // lcms profile handles are plain void pointers, so the smart pointer holds void and needs this
  // deleter to close them.
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

// lcms is called twice: with a null buffer it only reports the size needed, then it fills a buffer
// of that size. The profile stays open and still belongs to the caller.
std::string SaveProfile(const Profile& profile) {
  cmsUInt32Number size = 0;
  EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), nullptr, &size));
  std::string bytes(size, '\0');
  EXPECT_TRUE(cmsSaveProfileToMem(profile.get(), bytes.data(), &size));
  return bytes;
}

struct CurveFreer {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

// sRGB primaries with linear (gamma 1.0) curves: a mid grey in it is a light grey in sRGB.
std::string LinearRgbProfile() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  std::unique_ptr<cmsToneCurve, CurveFreer> linear(cmsBuildGamma(nullptr, 1.0));
  // The same curve stands in all three slots but has one owner, so it is freed once. The temporary
  // Profile below is closed at the end of the return statement, before the curve goes.
  cmsToneCurve* curves[3] = {linear.get(), linear.get(), linear.get()};
  return SaveProfile(Profile(cmsCreateRGBProfile(&d65, &primaries, curves)));
}

// The one-channel counterpart of LinearRgbProfile: the same linear curve for a grey image, so the
// stored value 128 must come out just as light.
std::string LinearGreyProfile() {
  std::unique_ptr<cmsToneCurve, CurveFreer> linear(cmsBuildGamma(nullptr, 1.0));
  return SaveProfile(Profile(cmsCreateGrayProfile(cmsD50_xyY(), linear.get())));
}

// Converting from this profile to sRGB should change nothing, which tells a correct conversion
// from one that merely alters the picture.
std::string SrgbProfile() { return SaveProfile(Profile(cmsCreate_sRGBProfile())); }

// A CMYK profile in which only cyan ink counts, and it turns the page black: nothing like the
// plain formula, so its use shows, and the direction of storage (inverted or not) shows too.
std::string CyanIsBlackCmykProfile() {
  Profile profile(cmsCreateProfilePlaceholder(nullptr));
  cmsSetProfileVersion(profile.get(), 4.3);
  cmsSetDeviceClass(profile.get(), cmsSigOutputClass);
  cmsSetColorSpace(profile.get(), cmsSigCmykData);
  cmsSetPCS(profile.get(), cmsSigLabData);
  std::vector<cmsUInt16Number> table;
  // Two grid points for each of four inks make 2 x 2 x 2 x 2 = 16 corners, and the table holds one
  // Lab colour of three values for each, in grid order.
  for (int corner = 0; corner < 16; ++corner) {
    // Corners 8 to 15 are therefore the ones with full cyan, whatever the other three inks do.
    const bool cyan = (corner & 8) != 0;  // the first input channel varies slowest
    // In the 16-bit Lab encoding, lightness 0xFFFF is white and 0 is black, and 0x8080 is neutral
    // for both colour axes, so the page runs from white to black without a tint.
    table.insert(table.end(), {static_cast<cmsUInt16Number>(cyan ? 0 : 0xFFFF), 0x8080, 0x8080});
  }
  // The form lcms saves as lutAtoBType: input curves, the grid, output curves.
  cmsPipeline* pipeline = cmsPipelineAlloc(nullptr, 4, 3);
  // Null curves stand for identity curves: the stage is there for the shape of the tag and does
  // not change the values.
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocCLut16bit(nullptr, 2, 4, 3, table.data()));
  cmsPipelineInsertStage(pipeline, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  // AToB0 leads from device colour to Lab, the direction used when the profile describes the
  // source image. Writing the tag stores a copy, so the pipeline is still ours to free on the next
  // line.
  cmsWriteTag(profile.get(), cmsSigAToB0Tag, pipeline);
  cmsPipelineFree(pipeline);
  return SaveProfile(profile);
}

// The profile as APP2 segments of about chunkSize bytes, written in the order given
// (1-based chunk numbers); chunks left out of the order are missing from the file.
std::string IccSegments(const std::string& profile, std::size_t chunkSize, std::vector<int> order = {}) {
  // Rounds up, so the last chunk may be short: 501 to 600 bytes at 100 per chunk give 6. The count
  // is stored in one byte, which limits a profile to 255 chunks.
  const std::size_t count = (profile.size() + chunkSize - 1) / chunkSize;
  if (order.empty()) {
    for (std::size_t i = 1; i <= count; ++i) order.push_back(static_cast<int>(i));
  }
  std::string segments;
  for (int sequence : order) {
    const std::size_t begin = (static_cast<std::size_t>(sequence) - 1) * chunkSize;
    // The identifier's terminating zero is part of the 12 bytes. With the two number bytes each
    // chunk carries 14 bytes of overhead, so a chunk size of 60000 still fits in one segment.
    std::string payload("ICC_PROFILE\0", 12);
    payload += static_cast<char>(sequence);
    // The total for the complete profile, even when the order leaves chunks out or repeats them.
    // That is what lets a reader notice that one is missing.
    payload += static_cast<char>(count);
    // For the last chunk substr simply returns what is left. A chunk number that begins past the
    // end of the profile would make it throw.
    payload += profile.substr(begin, chunkSize);
    segments += Segment(0xE2, payload);
  }
  return segments;
}

// ---- The real-world samples --------------------------------------------------------------

enum class Kind { kColour, kGrey, kBroken };

struct Sample {
  // Only a pointer is kept, so the text must outlive every copy of the sample; GoogleTest holds
  // such copies until the tests run.
  const char* path;
  Kind kind;
  int width = 0;  // at box 256, as displayed
  int height = 0;
  friend void PrintTo(const Sample& sample, std::ostream* os) { *os << sample.path; }
};

std::vector<Sample> Samples() {
  // The sizes of 227x149, 128x128 and 100x100 fall short of the box in both directions, so these
  // rows also check that small pictures are not enlarged.
  std::vector<Sample> samples = {
      {"ijg/testorig.jpg", Kind::kColour, 227, 149},
      {"ijg/testprog.jpg", Kind::kColour, 227, 149},
      {"ijg/testimgari.jpg", Kind::kColour, 227, 149},
      {"libjpeg-turbo/monkey12.jpg", Kind::kBroken},  // 12-bit: no 8-bit libjpeg reads it
      {"pillow/hopper.jpg", Kind::kColour, 128, 128},
      {"pillow/hopper_gray.jpg", Kind::kGrey, 128, 128},
      {"pillow/pil_sample_cmyk.jpg", Kind::kColour, 100, 100},
  };
  // Static because the samples keep c_str() pointers into these strings after the function
  // returns. The list is built once and shared by later calls, so those pointers stay valid.
  static const std::array<std::string, 18> names = [] {
    std::array<std::string, 18> list;
    for (int i = 0; i <= 8; ++i) {
      // The Landscape files fill slots 0 to 8 and the Portrait files 9 to 17; the loop below tells
      // the shapes apart by that split.
      list[static_cast<std::size_t>(i)] = "exif-orientation/Landscape_" + std::to_string(i) + ".jpg";
      list[static_cast<std::size_t>(9 + i)] = "exif-orientation/Portrait_" + std::to_string(i) + ".jpg";
    }
    return list;
  }();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool landscape = i < 9;
    // The displayed shape is the same for each orientation value, so the size depends only on the
    // name and not on how the file stores its rows.
    samples.push_back({names[i].c_str(), Kind::kColour, landscape ? 256 : 171, landscape ? 171 : 256});
  }
  return samples;
}

class JpegSample : public testing::TestWithParam<Sample> {};

// The paths contain slashes and dots, which GoogleTest does not allow in test names, so they are
// turned into identifiers first.
INSTANTIATE_TEST_SUITE_P(Samples, JpegSample, testing::ValuesIn(Samples()),
                         [](const testing::TestParamInfo<Sample>& param) {
                           return test::IdentifierOf(param.param.path);
                         });

TEST_P(JpegSample, GivesItsFittedSizeOrACleanFailure) {
  const Sample& sample = GetParam();
  const Result result = RenderFile(TestData(std::string("jpeg/") + sample.path));
  // Nothing is expected of the picture after a failure, so the checks below are skipped.
  if (sample.kind == Kind::kBroken) {
    EXPECT_EQ(result.verdict, Verdict::kBroken);
    return;
  }
  ASSERT_EQ(result.verdict, Verdict::kOk);
  EXPECT_EQ(result.picture.width, sample.width);
  EXPECT_EQ(result.picture.height, sample.height);
  EXPECT_TRUE(AllOpaque(result.picture));
  if (sample.kind == Kind::kGrey) {
    // Grey must be exact, with blue, green and red equal in each pixel. ASSERT stops at the first
    // mismatch instead of reporting thousands.
    for (std::size_t i = 0; i < result.picture.bgra.size(); i += 4) {
      ASSERT_EQ(result.picture.bgra[i], result.picture.bgra[i + 1]);
      ASSERT_EQ(result.picture.bgra[i], result.picture.bgra[i + 2]);
    }
  }
}

// A sample added to the folder without an entry in Samples() would go untested.
TEST(JpegSamples, EveryFileInTheFolderIsListed) {
  std::set<std::string> listed;
  for (const Sample& sample : Samples()) listed.insert(sample.path);
  for (const auto& entry : fs::recursive_directory_iterator(TestData("jpeg"))) {
    // Only names that end in exactly .jpg are compared, so other files may sit next to the
    // samples.
    if (entry.path().extension() != ".jpg") continue;
    EXPECT_TRUE(listed.count(fs::relative(entry.path(), TestData("jpeg")).string())) << entry.path();
  }
}

// The samples Landscape_0..8 and Portrait_0..8: one picture stored turned each way.
class JpegSampleOrientation : public testing::TestWithParam<std::tuple<const char*, int>> {};

INSTANTIATE_TEST_SUITE_P(Samples, JpegSampleOrientation,
                         testing::Combine(testing::Values("Landscape", "Portrait"), testing::Range(0, 9)),
                         [](const testing::TestParamInfo<JpegSampleOrientation::ParamType>& param) {
                           return std::string(std::get<0>(param.param)) + "_" +
                                  std::to_string(std::get<1>(param.param));
                         });

TEST_P(JpegSampleOrientation, ShowsTheSamePictureAsTheUprightOne) {
  const auto& [shape, n] = GetParam();
  const auto path = [&](int value) {
    return TestData(std::string("jpeg/exif-orientation/") + shape + "_" + std::to_string(value) + ".jpg");
  };
  // File 1 is the reference. For n = 1 the test compares a picture with itself, and file 0 is
  // expected to look like file 1 too.
  const Picture upright = RenderFile(path(1)).picture;
  ASSERT_FALSE(upright.Empty());
  // The measure tells a mirrored picture from the upright one by far more than the tolerance.
  const Picture mirrored = ApplyOrientation(upright, Orientation::kMirrorHorizontal);
  // Guards the measure itself: for a nearly symmetrical picture a wrong turn would slip through
  // the check below, so the mirrored copy has to score above 20 first.
  EXPECT_GT(Difference(upright, mirrored), 20.0);
  EXPECT_LT(Difference(RenderFile(path(n)).picture, upright), 4.0);
}

TEST(JpegSamples, GreyAndColourHopperAgree) {
  const Picture colour = RenderFile(TestData("jpeg/pillow/hopper.jpg")).picture;
  const Picture grey = RenderFile(TestData("jpeg/pillow/hopper_gray.jpg")).picture;
  ASSERT_FALSE(colour.Empty());
  ASSERT_FALSE(grey.Empty());
  Picture luma = colour;
  for (std::size_t i = 0; i < luma.bgra.size(); i += 4) {
    // The usual JPEG luma weights, applied in blue, green, red order because that is how the bytes
    // are stored. The grey sample should look like this luma picture.
    const double y = 0.114 * luma.bgra[i] + 0.587 * luma.bgra[i + 1] + 0.299 * luma.bgra[i + 2];
    luma.bgra[i] = luma.bgra[i + 1] = luma.bgra[i + 2] = static_cast<std::uint8_t>(std::lround(y));
  }
  EXPECT_LT(Difference(luma, grey), 6.0);
  EXPECT_GT(Distance(At(colour, 64, 64), At(grey, 64, 64)), 0);  // the colour one has colour
}

TEST(JpegSamples, AdobeCmykShowsRedLettersOnBlack) {
  // Photoshop's inverted CMYK: read the wrong way round, the black page would come out white.
  const Picture picture = RenderFile(TestData("jpeg/pillow/pil_sample_cmyk.jpg")).picture;
  ASSERT_FALSE(picture.Empty());
  int red = 0;
  int dark = 0;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb c = At(picture, x, y);
      // The thresholds leave a wide band between the two groups, so blurred pixels at the edges of
      // letters count as neither red nor dark.
      if (c[0] > 150 && c[1] < 90 && c[2] < 90) ++red;
      if (c[0] < 60 && c[1] < 60 && c[2] < 60) ++dark;
    }
  }
  const int total = picture.width * picture.height;
  // At 100x100 this asks for more than 500 red and more than 5000 dark pixels. Inverted samples
  // would turn the dark page light and fail the second check.
  EXPECT_GT(red, total / 20);
  EXPECT_GT(dark, total / 2);
}

class JpegBroken : public testing::TestWithParam<test::FileCase> {};

// Each file in the folder becomes its own test, so a new broken sample is covered without touching
// the code.
INSTANTIATE_TEST_SUITE_P(BrokenSamples, JpegBroken, testing::ValuesIn(test::FilesIn(TestData("broken/jpeg"))),
                         test::CaseName());

TEST_P(JpegBroken, FailsCleanlyOrGivesAPartialPictureInTheBox) {
  const Result result = RenderFile(GetParam().path);
  // Both outcomes are acceptable, since some damaged files still yield rows. Any other verdict,
  // such as kNotMine, fails.
  EXPECT_TRUE(result.verdict == Verdict::kBroken || result.verdict == Verdict::kOk);
  if (result.verdict == Verdict::kOk) {
    EXPECT_FALSE(result.picture.Empty());
    EXPECT_LE(result.picture.width, 256);
    EXPECT_LE(result.picture.height, 256);
  }
}

TEST(JpegSamples, AFileWithoutAScanIsRefusedAndACutOneKeepsItsWidth) {
  EXPECT_EQ(RenderFile(TestData("broken/jpeg/missing-sos.jpg")).verdict, Verdict::kBroken);
  const Result truncated = RenderFile(TestData("broken/jpeg/truncated_jpeg.jpg"));
  // A cut file may be refused or shown in part, but a picture that is shown must have the width
  // from its header, not one derived from the data that arrived.
  if (truncated.verdict == Verdict::kOk) {
    EXPECT_EQ(truncated.picture.width, 100);
  }
}

// ---- Orientation -------------------------------------------------------------------------

struct OrientationCase {
  const char* name;
  int orientation;
  bool bigEndian;
  std::array<Rgb, 4> corners;  // displayed top-left, top-right, bottom-left, bottom-right
  friend void PrintTo(const OrientationCase& c, std::ostream* os) { *os << c.name; }
};
constexpr Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};
// The corners can be checked by hand from the stored red, green over blue, white. Value 6 is a
// quarter turn clockwise: the stored bottom-left blue moves to the top-left and red to the
// top-right, giving blue, red over white, green. Values 0 and 9 lie outside 1 to 8 and leave the
// picture as stored.
const OrientationCase kOrientations[] = {
    {"NotAValueAsOne", 0, false, {kRed, kGreen, kBlue, kWhite}},
    {"One", 1, false, {kRed, kGreen, kBlue, kWhite}},
    {"Two", 2, false, {kGreen, kRed, kWhite, kBlue}},
    {"Three", 3, false, {kWhite, kBlue, kGreen, kRed}},
    {"FourBigEndian", 4, true, {kBlue, kWhite, kRed, kGreen}},
    {"Five", 5, false, {kRed, kBlue, kGreen, kWhite}},
    {"SixBigEndian", 6, true, {kBlue, kRed, kWhite, kGreen}},
    {"Seven", 7, false, {kWhite, kGreen, kBlue, kRed}},
    {"Eight", 8, false, {kGreen, kWhite, kRed, kBlue}},
    {"OutOfRangeAsOne", 9, false, {kRed, kGreen, kBlue, kWhite}},
};

class JpegExifOrientation : public testing::TestWithParam<OrientationCase> {};

INSTANTIATE_TEST_SUITE_P(ExifValues, JpegExifOrientation, testing::ValuesIn(kOrientations), test::CaseName());

TEST_P(JpegExifOrientation, TurnsTheStoredPictureForDisplay) {
  // The sides differ so that a missing swap of width and height shows in the size as well as in
  // the corners.
  constexpr int kW = 64;
  constexpr int kH = 32;
  const std::string stored = EncodeRgb(kW, kH, Quadrants(kW, kH));
  const OrientationCase& c = GetParam();
  const Result result = RenderBytes(WithSegments(stored, ExifSegment(c.orientation, "", c.bigEndian)));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  const Picture& p = result.picture;
  // Values 5 to 8 include a quarter turn, so the 64x32 picture is displayed as 32x64.
  const bool swapped = c.orientation >= 5 && c.orientation <= 8;
  ASSERT_EQ(p.width, swapped ? kH : kW);
  ASSERT_EQ(p.height, swapped ? kW : kH);
  const int m = 4;  // away from the edges, where chroma subsampling blurs
  EXPECT_LT(Distance(At(p, m, m), c.corners[0]), 40);
  EXPECT_LT(Distance(At(p, p.width - 1 - m, m), c.corners[1]), 40);
  EXPECT_LT(Distance(At(p, m, p.height - 1 - m), c.corners[2]), 40);
  EXPECT_LT(Distance(At(p, p.width - 1 - m, p.height - 1 - m), c.corners[3]), 40);
}

TEST(JpegOrientation, TheBoxIsFittedToTheTurnedPicture) {
  // Turned, the picture is 450x600, and the height limits it: 450 * 128 / 600 = 96. Fitting before
  // turning would give 171x128 and then a 128x171 picture that overflows the box.
  const std::string stored = EncodeRgb(600, 450, Flat({90, 120, 150}));
  const Result turned = RenderBytes(WithSegments(stored, ExifSegment(6)), {256, 128});
  ASSERT_EQ(turned.verdict, Verdict::kOk);
  EXPECT_EQ(turned.picture.width, 96);  // 450x600 into 256x128
  EXPECT_EQ(turned.picture.height, 128);
  const Result upright = RenderBytes(WithSegments(stored, ExifSegment(1)), {256, 128});
  EXPECT_EQ(upright.picture.width, 171);
  EXPECT_EQ(upright.picture.height, 128);
}

// ---- Colour ------------------------------------------------------------------------------

TEST(JpegColour, CmykStoredEitherWayLooksLikeItsRgbCounterpart) {
  struct Ink {
    std::array<int, 4> cmyk;  // ink amounts, 255 = full
    Rgb rgb;                  // what the plain formula makes of them
  };
  // The plain formula is (255 - ink) * (255 - black) / 255 for each channel. In the second row red
  // and blue have no ink, 255 * 191 / 255 = 191, and green gives 127 * 191 / 255 = 95.
  const Ink inks[] = {
      {{0, 255, 255, 0}, {255, 0, 0}},
      {{0, 128, 0, 64}, {191, 95, 191}},
      {{0, 0, 0, 255}, {0, 0, 0}},
      {{0, 0, 0, 0}, {255, 255, 255}},
  };
  for (const Ink& ink : inks) {
    SCOPED_TRACE(testing::PrintToString(ink.cmyk));
    std::array<std::uint8_t, 4> plain{};
    std::array<std::uint8_t, 4> inverted{};
    for (std::size_t i = 0; i < 4; ++i) {
      plain[i] = static_cast<std::uint8_t>(ink.cmyk[i]);
      inverted[i] = static_cast<std::uint8_t>(255 - ink.cmyk[i]);
    }
    // libjpeg-turbo's YCCK input follows Adobe's convention, as does any file with APP14.
    std::vector<std::uint8_t> ycck(32 * 32 * 4);
    for (std::size_t i = 0; i < ycck.size(); ++i) ycck[i] = inverted[i % 4];
    // Three encodings of one ink mixture, which must all come out as the same colour. Only the
    // file without the Adobe marker stores ink amounts directly; the other two store 255 minus the
    // ink.
    const std::pair<const char*, std::string> files[] = {
        {"CMYK with Adobe marker", EncodeCmyk(32, 32, inverted, true)},
        {"CMYK without Adobe marker", EncodeCmyk(32, 32, plain, false)},
        {"YCCK", Compress(ycck, 32, 32, TJPF_CMYK, TJSAMP_444)},
    };
    for (const auto& [what, bytes] : files) {
      SCOPED_TRACE(what);
      const Result result = RenderBytes(bytes);
      ASSERT_EQ(result.verdict, Verdict::kOk);
      EXPECT_EQ(result.picture.width, 32);
      EXPECT_LE(Distance(Mean(result.picture), ink.rgb), 6);
      EXPECT_TRUE(AllOpaque(result.picture));
    }
  }
}

TEST(JpegColour, CmykGoesThroughItsEmbeddedProfile) {
  const std::string icc = IccSegments(CyanIsBlackCmykProfile(), 60000);
  const std::array<std::uint8_t, 4> cyanInk{255, 0, 0, 0};
  // The same cyan stored inverted. Fed to the profile without being turned round, it would read as
  // no cyan and come out white, so the check for black below catches it.
  const std::array<std::uint8_t, 4> cyanInkInverted{0, 255, 255, 255};
  const std::pair<const char*, std::string> files[] = {
      {"plain", EncodeCmyk(16, 16, cyanInk, false)},
      {"Adobe inverted", EncodeCmyk(16, 16, cyanInkInverted, true)},
  };
  for (const auto& [what, bytes] : files) {
    SCOPED_TRACE(what);
    // The control: without a profile the same file shows bright cyan, so the black in the next
    // check can only come from the profile.
    EXPECT_LE(Distance(Mean(RenderBytes(bytes).picture), {0, 255, 255}), 6);  // plain formula
    EXPECT_LE(Distance(Mean(RenderBytes(WithSegments(bytes, icc)).picture), {0, 0, 0}), 12);
  }
}

// A mid-grey picture with its profile, and the grey it must show in sRGB.
constexpr int kLightGrey = 188;  // linear 0.5 in sRGB
std::string MidGrey() { return EncodeRgb(48, 32, Flat({128, 128, 128})); }
std::string LinearIcc() { return LinearRgbProfile(); }
struct ProfileCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything. The file is
  // built when its test runs and not while the table is being initialised.
  std::string (*file)();
  int expected;
  friend void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }
};
// A result of 188 means the profile was applied, 128 that it was ignored. Chunks in the wrong
// order are still put together, while an incomplete, repeated, unreadable or mismatched profile
// leaves the picture as it is and does not make it fail.
const ProfileCase kProfiles[] = {
    {"NoProfile", MidGrey, 128},
    {"SrgbProfile", [] { return WithSegments(MidGrey(), IccSegments(SrgbProfile(), 60000)); }, 128},
    {"LinearProfile", [] { return WithSegments(MidGrey(), IccSegments(LinearIcc(), 60000)); }, kLightGrey},
    {"LinearProfileInChunksOutOfOrder",
     [] {
       // The list names each of the six chunks once. It depends on the profile's size, which the
       // test below the table pins down.
       return WithSegments(MidGrey(), IccSegments(LinearIcc(), 100, {3, 1, 5, 2, 4, 6}));
     },
     kLightGrey},
    {"AChunkMissing",
     [] {
       // Chunk 3 is left out, while the others still announce a total of six.
       return WithSegments(MidGrey(), IccSegments(LinearIcc(), 100, {1, 2, 4, 5, 6}));
     },
     128},
    {"AChunkTwice",
     [] {
       return WithSegments(MidGrey(), IccSegments(LinearIcc(), 100, {1, 2, 2, 3, 4, 5, 6}));
     },
     128},
    {"AGarbageProfile", [] { return WithSegments(MidGrey(), IccSegments(std::string(300, '\x7F'), 100)); }, 128},
    {"AnRgbProfileOnAGreyImage", [] { return WithSegments(EncodeGrey(48, 32, 128), IccSegments(LinearIcc(), 60000)); },
     128},
    {"AGreyProfileOnAGreyImage",
     [] { return WithSegments(EncodeGrey(48, 32, 128), IccSegments(LinearGreyProfile(), 60000)); }, kLightGrey},
    {"AProfileBehindTooManySegments",
     [] {
       std::string manyMarkers;
       // Puts 1100 short comment segments in front of the profile. The picture must still be
       // shown, but a profile that far back is no longer picked up.
       for (int i = 0; i < 1100; ++i) manyMarkers += Segment(0xFE, "x");
       return WithSegments(MidGrey(), manyMarkers + IccSegments(LinearIcc(), 60000));
     },
     128},
};

// The chunked cases split the linear profile in six.
TEST(JpegColour, TheLinearProfileTakesSixChunksOfAHundredBytes) {
  // Between 501 and 600 bytes make exactly six chunks. If another lcms version writes a profile of
  // a different size, this fails first and explains failures in the chunked cases.
  EXPECT_GT(LinearIcc().size(), 500u);
  EXPECT_LE(LinearIcc().size(), 600u);
}

class JpegProfile : public testing::TestWithParam<ProfileCase> {};

INSTANTIATE_TEST_SUITE_P(Embedded, JpegProfile, testing::ValuesIn(kProfiles), test::CaseName());

TEST_P(JpegProfile, IsConvertedToSrgb) {
  const ProfileCase& c = GetParam();
  const Result result = RenderBytes(c.file());
  ASSERT_EQ(result.verdict, Verdict::kOk);
  // All three channels are compared, so a conversion that adds a tint fails even if the brightness
  // is right.
  EXPECT_LE(Distance(Mean(result.picture), {c.expected, c.expected, c.expected}), 4);
  EXPECT_TRUE(AllOpaque(result.picture));
}

// ---- Scale and size ----------------------------------------------------------------------

struct DctCase {
  const char* name;
  // Source size, the target it has to cover, and the expected scale in eighths, from 1 for an
  // eighth to 8 for full size.
  int w, h, tw, th, eighths;
  friend void PrintTo(const DctCase& c, std::ostream* os) { *os << c.name; }
};
// Both scaled sides must reach the target. For 2056x1544 an eighth is 257x193, one short of
// 258x194, so two eighths are needed. For 300x200, six eighths give only 225 of the 256 wanted, so
// seven are used.
const DctCase kDctCases[] = {
    {"AnEighthIsStillLarger", 6000, 4000, 256, 171, 1},  // 750x500
    {"AnEighthIsExact", 2048, 1536, 256, 192, 1},
    {"AnEighthRoundsUp", 2049, 1537, 257, 193, 1},  // libjpeg rounds up: 1/8 gives 257x193
    {"AnEighthIsOneShort", 2056, 1544, 258, 194, 2},
    {"AnEighthIsTooSmall", 1800, 1200, 256, 171, 2},  // 1/8 gives 225x150
    {"SevenEighths", 300, 200, 256, 171, 7},          // 6/8 gives 225, 7/8 gives 263
    {"FullSize", 227, 149, 227, 149, 8},
    {"OnePixel", 4000, 3000, 1, 1, 1},
};

class JpegDctScale : public testing::TestWithParam<DctCase> {};

INSTANTIATE_TEST_SUITE_P(Targets, JpegDctScale, testing::ValuesIn(kDctCases), test::CaseName());

TEST_P(JpegDctScale, IsTheSmallestThatCoversTheTarget) {
  const DctCase& c = GetParam();
  EXPECT_EQ(ChooseDctScale(c.w, c.h, c.tw, c.th), c.eighths);
}

TEST(JpegScale, ALargePhotoComesOutAtTheFittedSizeWithItsContent) {
  constexpr int kW = 4000;
  constexpr int kH = 3000;
  const std::string photo = EncodeRgb(kW, kH, [](int x, int y) -> Rgb {
    return {x * 255 / (kW - 1), y * 255 / (kH - 1), 100};
  });
  // The fitted sizes are 256x192, 1000x750 and 43x32. The second is exactly two eighths of the
  // photo; the others lie below one eighth, 500x375, and need further shrinking after decoding.
  for (const Box box : {Box{256, 256}, Box{1000, 1000}, Box{64, 32}}) {
    SCOPED_TRACE(testing::Message() << box.width << "x" << box.height);
    const Result result = RenderBytes(photo, box);
    ASSERT_EQ(result.verdict, Verdict::kOk);
    const FittedSize fitted = FitInBox(kW, kH, box, false);
    ASSERT_EQ(result.picture.width, fitted.width);
    ASSERT_EQ(result.picture.height, fitted.height);
    // Red and green each run evenly from 0 to 255 and so average about 128. A lost strip or a
    // shifted picture would move the mean.
    EXPECT_LE(Distance(Mean(result.picture), {128, 128, 100}), 4);
    // The corners show that the picture is neither mirrored nor cropped: red grows to the right
    // and green downwards.
    EXPECT_LT(At(result.picture, 0, 0)[0], 20);                   // dark left
    EXPECT_GT(At(result.picture, fitted.width - 1, 0)[0], 235);   // bright right
    EXPECT_GT(At(result.picture, 0, fitted.height - 1)[1], 235);  // green bottom
  }
}

TEST(JpegScale, AProgressivePhotoAtOneEighthLooksLikeItsBaselineTwin) {
  // At 1/8 only the DC scans of a progressive file are decoded; the picture must not change.
  constexpr int kW = 2400;
  constexpr int kH = 1600;
  const Painter painting = [](int x, int y) -> Rgb {
    // Red is a checkerboard of 40-pixel squares, which are still 5 pixels wide at one eighth, so
    // the comparison has detail to go wrong in. Green and blue are slow ramps across and down.
    return {(x / 40 + y / 40) % 2 ? 230 : 20, x * 255 / (kW - 1), y * 255 / (kH - 1)};
  };
  const std::string baseline = EncodeRgb(kW, kH, painting);
  const std::string progressive = EncodeRgb(kW, kH, painting, TJFLAG_PROGRESSIVE);
  const Box box{256, 256};
  // Makes sure the test reaches the case it is about: an eighth is 300x200, which covers 256x171.
  // At a larger scale the DC scans alone would not be enough.
  ASSERT_EQ(ChooseDctScale(kW, kH, 256, 171), 1);
  const Result fromBaseline = RenderBytes(baseline, box);
  const Result fromProgressive = RenderBytes(progressive, box);
  ASSERT_EQ(fromProgressive.verdict, Verdict::kOk);
  ASSERT_EQ(fromProgressive.picture.width, 256);
  ASSERT_EQ(fromProgressive.picture.height, 171);
  EXPECT_LT(Difference(fromProgressive.picture, fromBaseline.picture), 2.0);
  // What libjpeg is given: the two DC scans (first pass and refinement) and the chroma
  // components' AC scans, which it still draws 2x2 at 4:2:0; none of luma's AC scans.
  const std::vector<std::uint8_t> dcOnly = DcScansOnly(
      JpegBytes::FromMemory({reinterpret_cast<const std::uint8_t*>(progressive.data()), progressive.size()}),
      progressive.size());
  // Shows that a good part of the file was really left out; a plain copy would pass the picture
  // comparison as well.
  EXPECT_LT(dcOnly.size(), progressive.size() * 2 / 3);
  int dcScans = 0;
  for (std::size_t i = 0; i + 1 < dcOnly.size(); ++i) {
    // Looks for scan headers in the raw bytes. That works because compressed data puts a zero
    // after each FF byte, so FF DA cannot turn up inside it.
    if (dcOnly[i] != 0xFF || dcOnly[i + 1] != 0xDA) continue;
    // A scan header is the marker, two length bytes, the component count at offset 4, two bytes
    // for each component, and then the first coefficient index. With three components that index
    // sits at offset 11; 0 there means a DC scan.
    const std::size_t components = dcOnly[i + 4];
    if (dcOnly[i + 5 + 2 * components] == 0) {
      ++dcScans;
      continue;
    }
    // Each pair of bytes starts with the component's id. The encoder numbers luma 1 and the chroma
    // components 2 and 3.
    for (std::size_t c = 0; c < components; ++c) EXPECT_NE(dcOnly[i + 5 + 2 * c], 1) << "a luma AC scan at " << i;
  }
  EXPECT_EQ(dcScans, 2);
  // With a limit one byte below the size just produced, the function must return nothing at all
  // and not a shortened file.
  EXPECT_TRUE(DcScansOnly(JpegBytes::FromMemory(
                              {reinterpret_cast<const std::uint8_t*>(progressive.data()), progressive.size()}),
                          dcOnly.size() - 1)
                  .empty());  // over the size bound: nothing
  // Cut short, it still gives a picture of the right size or a clean failure.
  for (std::size_t cut : {progressive.size() / 10, progressive.size() / 2, progressive.size() - 3}) {
    SCOPED_TRACE(cut);
    const Result partial = RenderBytes(progressive.substr(0, cut), box);
    EXPECT_TRUE(partial.verdict == Verdict::kBroken || partial.verdict == Verdict::kOk);
    if (partial.verdict == Verdict::kOk) {
      EXPECT_EQ(partial.picture.width, 256);
      EXPECT_EQ(partial.picture.height, 171);
    }
  }
}

// ---- EXIF preview ------------------------------------------------------------------------

// A red 640x480 image with a blue preview in its EXIF segment; the preview shows only where
// it can stand for the image.
constexpr Rgb kImageRed{220, 30, 30}, kPreviewBlue{30, 30, 220};
struct PreviewCase {
  const char* name;
  // A function pointer, so each preview is encoded only when its own test runs.
  std::string (*preview)();
  Box box;
  Rgb expected;
  friend void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.name; }
};
// At 160x120 it has the same 4:3 shape as the 640x480 image, so only the box decides whether it is
// large enough.
std::string BluePreview() { return EncodeRgb(160, 120, Flat(kPreviewBlue)); }
// The fitted sizes for the first three boxes are 100x75, 160x120 and 256x192, so the 160x120
// preview is larger, equal and then too small. In the last three cases 160x120 would be large
// enough, but the preview has the wrong shape or cannot be decoded, and the image itself must be
// shown.
const PreviewCase kPreviews[] = {
    {"LargerThanTheBoxNeeds", BluePreview, {100, 100}, kPreviewBlue},
    {"ExactlyTheFittedSize", BluePreview, {160, 160}, kPreviewBlue},
    {"SmallerThanTheBoxNeeds", BluePreview, {256, 256}, kImageRed},
    {"OfAnotherShape", [] { return EncodeRgb(160, 90, Flat(kPreviewBlue)); }, {64, 64}, kImageRed},
    {"NotAJpeg", [] { return std::string(500, 'z'); }, {64, 64}, kImageRed},
    {"CutShort", [] { return BluePreview().substr(0, 300); }, {64, 64}, kImageRed},
};

class JpegPreviewChoice : public testing::TestWithParam<PreviewCase> {};

INSTANTIATE_TEST_SUITE_P(Previews, JpegPreviewChoice, testing::ValuesIn(kPreviews), test::CaseName());

TEST_P(JpegPreviewChoice, IsUsedOnlyWhenItCoversTheFittedSizeAndHasTheImagesShape) {
  const PreviewCase& c = GetParam();
  const std::string image = EncodeRgb(640, 480, Flat(kImageRed));
  const Result result = RenderBytes(WithSegments(image, ExifSegment(1, c.preview())), c.box);
  ASSERT_EQ(result.verdict, Verdict::kOk);
  const FittedSize fitted = FitInBox(640, 480, c.box, false);
  // The size always follows from the main image, whichever of the two supplied the pixels.
  EXPECT_EQ(result.picture.width, fitted.width);
  EXPECT_EQ(result.picture.height, fitted.height);
  EXPECT_LE(Distance(Mean(result.picture), c.expected), 12);
}

TEST(JpegPreview, IsTurnedLikeTheImage) {
  const std::string image = EncodeRgb(640, 480, Quadrants(640, 480));
  // The preview uses colours that the image does not have in those places, so the test also shows
  // that the preview was the source.
  const std::string preview = EncodeRgb(160, 120, [](int, int y) -> Rgb {
    return y < 60 ? Rgb{30, 30, 220} : Rgb{220, 220, 30};  // blue top, yellow bottom
  });
  const Result result = RenderBytes(WithSegments(image, ExifSegment(6, preview)), {100, 100});
  ASSERT_EQ(result.verdict, Verdict::kOk);
  // The turned image is 480x640, which fits the box as 75x100. The turned preview, 120x160, covers
  // that and may be used.
  ASSERT_EQ(result.picture.width, 75);
  ASSERT_EQ(result.picture.height, 100);
  // Turned a quarter clockwise: the stored top is now on the right.
  EXPECT_LT(Distance(At(result.picture, 70, 50), {30, 30, 220}), 30);
  EXPECT_LT(Distance(At(result.picture, 4, 50), {220, 220, 30}), 30);
}

// ---- Not ours, broken and forged files ---------------------------------------------------

TEST(JpegTyping, ContentDecidesNotTheName) {
  // The length of 16 is given explicitly because the PNG header contains zero bytes.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  EXPECT_EQ(RenderBytes(png, {256, 256}, "picture.jpg").verdict, Verdict::kNotMine);
  EXPECT_EQ(RenderBytes("just some words\n", {256, 256}, "notes.jpg").verdict, Verdict::kNotMine);
  EXPECT_EQ(RenderBytes("", {256, 256}, "empty.jpg").verdict, Verdict::kNotMine);
  std::string noise(5000, '\0');
  unsigned seed = 12345;
  // A fixed seed makes the noise the same in each run, so a failure can be repeated. Unsigned
  // arithmetic wraps by definition, and the byte is taken from bits 16 to 23.
  for (char& c : noise) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 16);
  // Keeps the noise from starting with FF, the first byte of a JPEG.
  noise[0] = 'N';
  EXPECT_EQ(RenderBytes(noise, {256, 256}, "noise.jpg").verdict, Verdict::kNotMine);
  // The same noise behind a JPEG's first three bytes now counts as a JPEG, so the verdict changes
  // from "not mine" to "broken".
  EXPECT_EQ(RenderBytes("\xFF\xD8\xFF" + noise, {256, 256}, "noise2.jpg").verdict, Verdict::kBroken);
  const Result renamed = RenderBytes(EncodeRgb(40, 30, Flat({0, 200, 0})), {256, 256}, "photo.png");
  EXPECT_EQ(renamed.verdict, Verdict::kOk);
  EXPECT_EQ(renamed.picture.width, 40);
}

// Red rows above blue ones, so that the rows that arrived show.
std::string RedOverBlue() {
  return EncodeRgb(256, 256, [](int, int y) -> Rgb { return y < 128 ? Rgb{200, 40, 40} : Rgb{40, 40, 200}; });
}

// Where a file is cut, given the size of the whole and where its scan starts.
struct JpegCut {
  const char* name;
  // Returns how many bytes to keep from the start of the file, not how many to drop.
  std::size_t (*keep)(std::size_t size, std::size_t scan);
  friend void PrintTo(const JpegCut& c, std::ostream* os) { *os << c.name; }
};

class JpegCutInTheScan : public testing::TestWithParam<JpegCut> {};

// The percentages apply to the scan alone, so the headers always survive: with 5000 bytes and the
// scan at 600, thirty percent keeps 600 + 4400 * 30 / 100 = 1920.
INSTANTIATE_TEST_SUITE_P(
    Truncated, JpegCutInTheScan,
    testing::Values(
        JpegCut{"ThirtyPercent", [](std::size_t size, std::size_t scan) { return scan + (size - scan) * 30 / 100; }},
        JpegCut{"SixtyPercent", [](std::size_t size, std::size_t scan) { return scan + (size - scan) * 60 / 100; }},
        JpegCut{"NinetyFivePercent",
                [](std::size_t size, std::size_t scan) { return scan + (size - scan) * 95 / 100; }}),
    test::CaseName());

TEST_P(JpegCutInTheScan, GivesTheRowsThatArrived) {
  const std::string whole = RedOverBlue();
  const std::size_t scan = whole.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const Result result = RenderBytes(whole.substr(0, GetParam().keep(whole.size(), scan)));
  ASSERT_EQ(result.verdict, Verdict::kOk);
  ASSERT_EQ(result.picture.width, 256);
  // Only a row near the top is checked, since even the shortest cut should contain it. What the
  // rows that did not arrive look like is left open.
  EXPECT_LT(Distance(At(result.picture, 128, 10), {200, 40, 40}), 20);
}

class JpegCutBeforeTheRows : public testing::TestWithParam<JpegCut> {};

// Three bytes are still enough to be recognised as a JPEG, so that case must be reported as broken
// and not as someone else's file. Four bytes into the scan is just the marker and its length
// field.
INSTANTIATE_TEST_SUITE_P(
    Truncated, JpegCutBeforeTheRows,
    testing::Values(JpegCut{"ThreeBytes", [](std::size_t, std::size_t) { return std::size_t{3}; }},
                    JpegCut{"TwentyBytes", [](std::size_t, std::size_t) { return std::size_t{20}; }},
                    JpegCut{"HalfTheHeaders", [](std::size_t, std::size_t scan) { return scan / 2; }},
                    JpegCut{"FourBytesIntoTheScan", [](std::size_t, std::size_t scan) { return scan + 4; }}),
    test::CaseName());

// Cut in the headers, nothing can be shown; just into the scan, a clean failure or a picture
// of the full size.
TEST_P(JpegCutBeforeTheRows, FailsCleanly) {
  const std::string whole = RedOverBlue();
  const std::size_t scan = whole.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  const std::size_t cut = GetParam().keep(whole.size(), scan);
  const Result result = RenderBytes(whole.substr(0, cut));
  // Without a complete scan header there is nothing to decode, so a failure is the only right
  // answer. From the scan marker on, both outcomes are accepted.
  if (cut < scan) {
    EXPECT_EQ(result.verdict, Verdict::kBroken);
  } else {
    EXPECT_TRUE(result.verdict == Verdict::kBroken || result.verdict == Verdict::kOk);
    if (result.verdict == Verdict::kOk) {
      EXPECT_EQ(result.picture.width, 256);
    }
  }
}

TEST(JpegTruncated, HalfAProgressivePictureShowsItsColour) {
  const std::string progressive = EncodeRgb(256, 256, Flat({10, 200, 10}), TJFLAG_PROGRESSIVE);
  // The early scans of a progressive file cover the whole area coarsely, so half the file is
  // enough for the colour everywhere. The tolerance of 40 leaves room for missing refinement.
  const Result partial = RenderBytes(progressive.substr(0, progressive.size() / 2));
  ASSERT_EQ(partial.verdict, Verdict::kOk);
  EXPECT_LT(Distance(Mean(partial.picture), {10, 200, 10}), 40);
}

struct ForgedSize {
  const char* name;
  int w, h;
  friend void PrintTo(const ForgedSize& c, std::ostream* os) { *os << c.name; }
};
const ForgedSize kForgedSizes[] = {
    {"Huge60000x60000", 60000, 60000}, {"Large20000x14000", 20000, 14000}, {"Wide65500x4097", 65500, 4097}};

class JpegForgedSize : public testing::TestWithParam<ForgedSize> {};

INSTANTIATE_TEST_SUITE_P(Limits, JpegForgedSize, testing::ValuesIn(kForgedSizes), test::CaseName());

TEST_P(JpegForgedSize, IsRefusedBeforeDecoding) {
  const std::string small = EncodeRgb(16, 16, Flat({1, 2, 3}));
  // FF C0 starts the baseline frame header. Two length bytes and one for precision follow, then
  // the height at offset 5 and the width at offset 7, both big-endian: 14000 becomes 36 B0.
  const std::size_t frame = small.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  const int w = GetParam().w, h = GetParam().h;
  // Only the header lies; the scan still holds a 16x16 picture. The file stays tiny, and the
  // refusal has to come from the declared size.
  std::string forged = small;
  forged[frame + 5] = static_cast<char>(h >> 8);
  forged[frame + 6] = static_cast<char>(h & 0xFF);
  forged[frame + 7] = static_cast<char>(w >> 8);
  forged[frame + 8] = static_cast<char>(w & 0xFF);
  EXPECT_EQ(RenderBytes(forged).verdict, Verdict::kBroken);
}

TEST(JpegLimits, AProgressiveImageTooLargeToBufferIsRefused) {
  // Progressive decoding holds every coefficient: 16000 x 16000 at 4:2:0 would take 768 MB.
  const std::string small = EncodeRgb(16, 16, Flat({1, 2, 3}), TJFLAG_PROGRESSIVE);
  // Progressive files use the frame marker FF C2 in place of FF C0; the size fields sit at the
  // same offsets.
  const std::size_t frame = small.find("\xFF\xC2");
  ASSERT_NE(frame, std::string::npos);
  std::string forged = small;
  // Height and width both become 16000. At 4:2:0 that is 16000 * 16000 * 1.5 coefficients of two
  // bytes each, which gives the 768 MB above.
  for (std::size_t i : {frame + 5, frame + 7}) {
    forged[i] = static_cast<char>(16000 >> 8);
    forged[i + 1] = static_cast<char>(16000 & 0xFF);
  }
  EXPECT_EQ(RenderBytes(forged).verdict, Verdict::kBroken);
}

TEST(JpegLimits, AFloodOfScansIsRefused) {
  const std::string progressive = EncodeRgb(64, 64, Flat({100, 150, 200}), TJFLAG_PROGRESSIVE);
  const std::size_t lastScan = progressive.rfind("\xFF\xDA");
  const std::size_t end = progressive.rfind("\xFF\xD9");
  // A scan marker that was not found gives npos, the largest value, and fails here too.
  ASSERT_LT(lastScan, end);
  // Builds the file without its end marker, appends the last scan the given number of times,
  // header included, and closes it again. The frame size stays at 64x64, so only the number of
  // scans grows.
  const auto repeated = [&](int times) {
    std::string file = progressive.substr(0, end);
    for (int i = 0; i < times; ++i) file += progressive.substr(lastScan, end - lastScan);
    return file + "\xFF\xD9";
  };
  // Twenty extra scans must still be accepted, so a limit on scans has to leave room for files
  // with more of them than the encoder wrote here.
  EXPECT_EQ(RenderBytes(repeated(20)).verdict, Verdict::kOk);
  EXPECT_EQ(RenderBytes(repeated(400)).verdict, Verdict::kBroken);
}

}  // namespace
}  // namespace gp
