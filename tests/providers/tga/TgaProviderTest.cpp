// TGA: ImageMagick's and Pillow's files of every kind they write (true-colour with and without
// alpha, run-length, colour-mapped, greyscale, both origins) against Pillow's decode, files
// written here for what they do not write (15 and 16 bits, right-to-left, grey with alpha, a
// 16-bit colour map) against the source, and the header test that stands in for magic bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "providers/tga/TgaFamily.h"
#include "tests/support/FieldBytes.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

// Besides these shared tests, the file checks two things: the pixels a TGA decodes to, through
// TgaVariant and TgaWritten, and the header checks that decide between kOk, kNotMine and kBroken,
// through TgaHeader and the huge-header test.
GP_FORMAT_FAMILY_TESTS(Tga, MakeTgaProvider);

// Both arguments are pasted into Python source: convert directly after Image.open(...), options
// after the output name, so options must start with a comma. The script sits in single shell
// quotes, so neither may contain one; callers write Python strings with double quotes.
std::string PillowSave(const std::string& convert, const std::string& options) {
  return "/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1])" + convert +
         ".save(sys.argv[2]" + options + ")' {in} {out}";
}

class TgaVariant : public testing::TestWithParam<VariantCase> {};
TEST_P(TgaVariant, IsCloseToAnIndependentDecode) { ExpectVariantClose(*MakeTgaProvider(), GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Tga, TgaVariant,
    testing::Values(
        VariantCase{"MagickTopLeft", "convert {in} -orient TopLeft {out}", ".tga", Decoder::kPillow},
        VariantCase{"MagickRleTopLeft", "convert {in} -orient TopLeft -compress RLE {out}", ".tga", Decoder::kPillow},
        VariantCase{"MagickGrey", "convert {in} -orient TopLeft -alpha off -colorspace gray {out}", ".tga",
                    Decoder::kPillow, false},
        VariantCase{"PillowBottomLeft32", PillowSave("", ""), ".tga", Decoder::kPillow},
        VariantCase{"PillowRle32", PillowSave("", ", compression=\"tga_rle\""), ".tga", Decoder::kPillow},
        VariantCase{"Pillow24", PillowSave(".convert(\"RGB\")", ""), ".tga", Decoder::kPillow, false},
        VariantCase{"PillowRle24", PillowSave(".convert(\"RGB\")", ", compression=\"tga_rle\""), ".tga",
                    Decoder::kPillow, false},
        VariantCase{"PillowGrey", PillowSave(".convert(\"L\")", ""), ".tga", Decoder::kPillow, false},
        VariantCase{"PillowRleGrey", PillowSave(".convert(\"L\")", ", compression=\"tga_rle\""), ".tga",
                    Decoder::kPillow, false},
        VariantCase{"PillowPalette", PillowSave(".convert(\"RGB\").convert(\"P\")", ""), ".tga", Decoder::kPillow,
                    false},
        VariantCase{"PillowRlePalette", PillowSave(".convert(\"RGB\").convert(\"P\")", ", compression=\"tga_rle\""),
                    ".tga", Decoder::kPillow, false},
        VariantCase{"PillowTopLeft", PillowSave("", ", orientation=1"), ".tga", Decoder::kPillow}),
    CaseName());

// A TGA written here: 15, 16 (with its alpha bit), 24 or 32 bits, or 16-bit grey with alpha, in
// any origin, optionally colour-mapped with 16-bit entries, run-length or not, with the footer.
struct Written {
  const char* name;
  // Bits of a stored pixel, or of a colour map entry when mapped is set; the pixels of a mapped
  // file are 16-bit indices whatever this says.
  int depth;
  bool grey = false;
  bool mapped = false;
  bool rle = false;
  bool rightToLeft = false;
  bool topDown = false;
  bool footer = false;
  friend void PrintTo(const Written& c, std::ostream* os) { *os << c.name; }
};

// What the depth keeps of the picture.
FullImage Kept(const FullImage& source, const Written& w) {
  FullImage out = source;
  // The result is both what WriteTga stores and what the decode is compared with, so any
  // coarsening done here stays the same on both sides.
  for (std::size_t i = 0; i < out.rgba.size(); i += 4) {
    if (w.mapped || w.depth <= 16) {
      // Five bits a channel: 0.5 * 31 = 15.5 rounds to 16 and becomes 16/31 = 0.516. Mapped
      // pictures go through this at 24 bits too.
      for (int c = 0; c < 3; ++c) out.rgba[i + c] = std::round(out.rgba[i + c] * 31) / 31;
      // At 16 bits alpha is a single bit, set from 0.5 upwards. Grey keeps the alpha of the
      // source, as it has a whole byte for it.
      if (!w.grey) out.rgba[i + 3] = w.depth == 16 ? (out.rgba[i + 3] >= 0.5 ? 1 : 0) : 1;
    }
    // Grey takes the red channel for all three, in steps of 1/255; it has already been through the
    // 31 steps above, so 0.5 goes to 16/31 and then to 132/255.
    if (w.grey) out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = std::round(out.rgba[i] * 255) / 255;
    if (w.depth == 24 || w.depth == 15) out.rgba[i + 3] = 1;
  }
  return out;
}

// Takes four values from 0 to 1 in the order red, green, blue, alpha and gives the bytes of one
// pixel or map entry. A mapped picture relies on equal colours giving equal strings, since
// WriteTga looks entries up by them.
std::string Pixel(const double* p, const Written& w) {
  std::string out;
  const auto byte = [](double v) { return static_cast<std::uint64_t>(std::lround(v * 255)); };
  if (w.grey) {
    Put(out, byte(p[0]), 1);
    Put(out, byte(p[3]), 1);
  } else if (w.depth <= 16) {
    const auto five = [](double v) { return static_cast<std::uint64_t>(std::lround(v * 31)); };
    // Blue is in bits 0 to 4, green in 5 to 9, red in 10 to 14 and alpha in bit 15. Opaque red at
    // 16 bits is 31 << 10 | 0x8000 = 0xFC00; at 15 bits the top bit stays clear.
    Put(out, five(p[2]) | five(p[1]) << 5 | five(p[0]) << 10 | (w.depth == 16 && p[3] >= 0.5 ? 0x8000u : 0u), 2);
  } else {
    Put(out, byte(p[2]) | byte(p[1]) << 8 | byte(p[0]) << 16, 3);
    if (w.depth == 32) Put(out, byte(p[3]), 1);
  }
  return out;
}

// Collects the pixels in file order first, because the length of the colour map has to be in the
// header before the map and the pixels follow.
std::string WriteTga(const FullImage& kept, const Written& w) {
  std::vector<std::string> pixels;
  std::vector<std::string> map;
  std::map<std::string, std::size_t> indexOf;
  for (int row = 0; row < kept.height; ++row)
    for (int column = 0; column < kept.width; ++column) {
      // Without topDown the first row stored is the bottom one: of 60 rows, row 0 reads y = 59.
      // rightToLeft turns the columns round in the same way.
      const int y = w.topDown ? row : kept.height - 1 - row, x = w.rightToLeft ? kept.width - 1 - column : column;
      std::string value = Pixel(kept.At(x, y), w);
      if (w.mapped) {
        // emplace leaves an existing entry alone, so a repeated colour gets its first index.
        // Pushing only when it was added keeps map[index] in step with indexOf.
        const auto [it, added] = indexOf.emplace(value, map.size());
        if (added) map.push_back(value);
        value.clear();
        Put(value, it->second, 2);
      }
      pixels.push_back(value);
    }
  std::string out;
  // 1 is colour-mapped, 2 true-colour and 3 grey; 8 more means run-length, so a mapped run-length
  // file has type 9. The fields written from here to the descriptor come to 18 bytes.
  const int type = (w.grey ? 3 : w.mapped ? 1 : 2) + (w.rle ? 8 : 0);
  Put(out, 0, 1);
  Put(out, w.mapped ? 1 : 0, 1);
  Put(out, static_cast<std::uint64_t>(type), 1);
  Put(out, 0, 2);
  Put(out, w.mapped ? map.size() : 0, 2);
  Put(out, w.mapped ? static_cast<std::uint64_t>(w.depth) : 0, 1);
  Put(out, 0, 4);
  Put(out, static_cast<std::uint64_t>(kept.width), 2);
  Put(out, static_cast<std::uint64_t>(kept.height), 2);
  Put(out, w.mapped ? 16 : w.grey ? 16 : static_cast<std::uint64_t>(w.depth), 1);
  const int alphaBits = w.grey ? 8 : w.depth == 32 ? 8 : w.depth == 16 ? 1 : 0;
  // The descriptor holds the number of alpha bits in its low four bits, then the two direction
  // flags: 32 bits, right-to-left and top-down gives 8 | 0x10 | 0x20 = 0x38.
  Put(out, static_cast<std::uint64_t>(alphaBits | (w.rightToLeft ? 0x10 : 0) | (w.topDown ? 0x20 : 0)), 1);
  for (const std::string& entry : map) out += entry;
  // Runs of equal pixels where there are any, raw packets of up to 128 between them.
  for (std::size_t i = 0; i < pixels.size();) {
    if (!w.rle) {
      out += pixels[i++];
      continue;
    }
    // The packet byte keeps the length less one in seven bits, hence the limit of 128. Rows are
    // not looked at, so a run may go on into the next one.
    std::size_t run = 1;
    while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
    if (run > 1) {
      Put(out, 0x80 | (run - 1), 1);
      out += pixels[i];
      i += run;
      continue;
    }
    // Stops when the next pixel equals the last one taken, which is then already in the packet: A
    // B C C becomes a raw packet of A B C and another of the second C.
    std::size_t raw = 1;
    while (i + raw < pixels.size() && raw < 128 && pixels[i + raw] != pixels[i + raw - 1]) ++raw;
    Put(out, raw - 1, 1);
    for (std::size_t k = 0; k < raw; ++k) out += pixels[i + k];
    i += raw;
  }
  if (w.footer) {
    // Two absent 32-bit offsets, then the 18 bytes of signature. The closing zero is added as a
    // char because a literal turned into a string loses it.
    Put(out, 0, 8);
    out += std::string("TRUEVISION-XFILE.") + '\0';
  }
  return out;
}

class TgaWritten : public testing::TestWithParam<Written> {};

TEST_P(TgaWritten, GivesWhatTheDepthKeepsOfThePicture) {
  const Written& w = GetParam();
  const FullImage kept = Kept(VariantSource(90, 60, true), w);
  const auto file = WriteScratchFile(std::string(w.name) + ".tga", WriteTga(kept, w));
  ASSERT_TRUE(MakeTgaProvider()->Recognizes(HeadOf(ReadFileBytes(file))));
  // The 90x60 picture fits in the first box as it is; the second makes the provider shrink it, and
  // the margin there is wider.
  ExpectCloseAtFittedSize(*MakeTgaProvider(), file, {256, 256}, kept, 1.0);
  ExpectCloseAtFittedSize(*MakeTgaProvider(), file, {32, 32}, kept, 6.0);
}

// The flags go by position: grey, mapped, rle, rightToLeft, topDown, footer.
INSTANTIATE_TEST_SUITE_P(Tga, TgaWritten,
                         testing::Values(Written{"Bits15", 15}, Written{"Bits16AlphaBit", 16},
                                         Written{"Bits16Rle", 16, false, false, true},
                                         Written{"Bits24RightToLeft", 24, false, false, false, true},
                                         Written{"Bits32TopRight", 32, false, false, false, true, true},
                                         Written{"Bits32RleTopRightFooter", 32, false, false, true, true, true, true},
                                         Written{"GreyWithAlpha", 16, true},
                                         Written{"GreyWithAlphaRle", 16, true, false, true},
                                         Written{"MappedBits16Index16", 16, false, true},
                                         Written{"MappedRleFooter", 24, false, true, true, false, false, true}),
                         CaseName());

TEST(Tga, ARunAcrossRowsIsDecodedAsOneRun) {
  // 4 x 2 red, grey-free: one run packet of 8 pixels covers both rows.
  std::string file;
  for (const int b : {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 2, 0, 24, 0x20}) file.push_back(static_cast<char>(b));
  // Turns type 2 of the header above into 10, its run-length form.
  file[2] = 10;
  Put(file, 0x87, 1);
  Put(file, 0xFF0000, 3);
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeTgaProvider(), WriteScratchFile("run.tga", file), {64, 64}, pic), Verdict::kOk);
  // The last pixel of the second row, which has a colour only if the run was carried over the end
  // of the first.
  EXPECT_EQ(PixelAt(pic, 3, 1).r, 255);
}

// Without the footer a header must be consistent throughout: files of other kinds whose first
// bytes pass the basic test go on to the next provider.
struct HeaderCase {
  const char* name;
  std::string header;
  // What Recognizes must say of the head alone. When it is false nothing is rendered and ours is
  // not looked at.
  bool recognised;
  bool ours;  // rendered rather than passed on
  friend void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }
};

// Header bytes followed by pixelBytes of filler: a 4x4 picture at 24 bits needs 48, while the
// 64x64 case gets 48 of the 12288 it declares.
std::string Header(std::initializer_list<int> bytes, std::size_t pixelBytes) {
  std::string out;
  for (const int b : bytes) out.push_back(static_cast<char>(b));
  out += std::string(pixelBytes, '\x40');
  return out;
}

const HeaderCase kHeaders[] = {
    {"Plain24", Header({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 48), true, true},
    {"ColourMapFieldsWithoutAMap", Header({0, 0, 2, 0, 0, 16, 0, 24, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 48), true, false},
    {"FarTooShortForItsPixels", Header({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 64, 0, 64, 0, 24, 0}, 48), true, false},
    {"AlphaBitsAt24", Header({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 8}, 48), true, false},
    {"MappedWithoutAMap", Header({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 8, 0}, 16), false, false},
    {"Interleaved", Header({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0x40}, 48), false, false},
    {"UnknownType", Header({0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0}, 48), false, false},
    {"ZeroWidth", Header({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 24, 0}, 48), false, false},
};

class TgaHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(TgaHeader, IsTakenOnlyWhenConsistent) {
  const HeaderCase& c = GetParam();
  const auto provider = MakeTgaProvider();
  ASSERT_EQ(provider->Recognizes(HeadOf(c.header)), c.recognised);
  if (!c.recognised) return;
  Picture pic;
  const Verdict verdict = RenderFile(*provider, WriteScratchFile("header.tga", c.header), {64, 64}, pic);
  EXPECT_EQ(verdict, c.ours ? Verdict::kOk : Verdict::kNotMine);
  // The footer vouches for a file the strict test would pass on.
  if (!c.ours && c.header.size() >= 18 + 48) {
    std::string withFooter = c.header + std::string(8, '\0') + "TRUEVISION-XFILE." + '\0';
    // With the signature the verdict may be kOk or kBroken, but the file may no longer be passed
    // on.
    EXPECT_NE(RenderFile(*provider, WriteScratchFile("footer.tga", withFooter), {64, 64}, pic), Verdict::kNotMine);
  }
}

INSTANTIATE_TEST_SUITE_P(Tga, TgaHeader, testing::ValuesIn(kHeaders), CaseName());

TEST(Tga, AHugeHeaderIsRefusedBeforeAnyAllocation) {
  // 65535 x 65535 pixels of 4 bytes would take about 17 GB. The footer added below makes the file
  // count as a TGA, so the answer expected is kBroken and not kNotMine.
  std::string file = Header({0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8}, 64);
  file += std::string(8, '\0') + "TRUEVISION-XFILE." + '\0';
  Picture pic;
  EXPECT_EQ(RenderFile(*MakeTgaProvider(), WriteScratchFile("huge.tga", file), {64, 64}, pic), Verdict::kBroken);
}

}  // namespace
}  // namespace gp::test
