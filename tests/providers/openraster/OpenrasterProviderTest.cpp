// Krita and OpenRaster: files made with Python's zipfile around PNGs, against ImageMagick's
// decode of the PNG they carry; which picture is taken; the recogniser; entries whose sizes are
// forged; and the descriptor as the only way to the file.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "base/UniqueFd.h"
#include "providers/openraster/OpenrasterFamily.h"
#include "tests/support/FormatFamilyTests.h"
#include "tests/support/VariantFixtures.h"

namespace gp::test {
namespace {

GP_FORMAT_FAMILY_TESTS(OpenRaster, MakeOpenrasterProvider);

// A ZIP of (name, file or text, deflated) entries after the stored mimetype.
struct ZipEntry {
  std::string name;
  // Wins over the text whenever it is not empty, so an entry made from text must leave it "".
  std::string path;       // a file's contents, or
  std::string text = {};  // these
  bool deflated = true;
};

// Builds a Python script line by line and runs it, so the entries land in the archive in the order
// given. Names, paths and texts are pasted between double quotes without escaping: a quote,
// backslash or line break in one of them would change the script.
std::filesystem::path MakeZip(const std::string& fileName, const std::string& mimetype,
                              const std::vector<ZipEntry>& entries, bool mimetypeDeflated = false) {
  std::string script = "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], \"w\")\n";
  // Written before the loop so that it is the archive's first entry. A bare ZipInfo means stored,
  // without compression; only the extra argument makes it deflated.
  script += "z.writestr(zipfile.ZipInfo(\"mimetype\"), \"" + mimetype + "\"" +
            (mimetypeDeflated ? ", zipfile.ZIP_DEFLATED" : "") + ")\n";
  for (const ZipEntry& e : entries) {
    const std::string method = e.deflated ? "zipfile.ZIP_DEFLATED" : "zipfile.ZIP_STORED";
    if (!e.path.empty()) {
      script += "z.write(\"" + e.path + "\", \"" + e.name + "\", " + method + ")\n";
    } else {
      script += "z.writestr(\"" + e.name + "\", \"" + e.text + "\", " + method + ")\n";
    }
  }
  // Closing writes the central directory, without which the file is no readable ZIP.
  script += "z.close()\n";
  // Each call overwrites the same script, which is fine as long as it has run before the next
  // call.
  const auto scriptFile = WriteScratchFile("zip.py", script);
  const auto out = ScratchDir() / fileName;
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; after a
  // failure the path is still returned and the caller's own checks fail too.
  EXPECT_EQ(Run("/usr/bin/python3 " + Quoted(scriptFile) + " " + Quoted(out)), 0);
  return out;
}

std::string Png(const FullImage& image, const std::string& name) { return WriteSourcePng(image, name).string(); }

FullImage Flat(int width, int height, double r, double g, double b) {
  FullImage image = BlankImage(width, height);
  // Four doubles a pixel, from 0 to 1, with alpha 1 for opaque.
  for (std::size_t i = 0; i < image.rgba.size(); i += 4)
    image.rgba[i] = r, image.rgba[i + 1] = g, image.rgba[i + 2] = b, image.rgba[i + 3] = 1;
  return image;
}

struct DrawingCase {
  const char* name;
  const char* mimetype;
  // The name under which the archive carries the picture; the other entries stay the same in each
  // case.
  const char* entry;
  bool deflated;
  friend void PrintTo(const DrawingCase& c, std::ostream* os) { *os << c.name; }
};

class Drawing : public testing::TestWithParam<DrawingCase> {};

TEST_P(Drawing, IsCloseToItsPngsDecode) {
  const DrawingCase& c = GetParam();
  const FullImage source = VariantSource(300, 200, true);
  const std::string png = Png(source, c.name);
  // The picture under test comes last, behind a stack.xml and a layer, so it has to be found by
  // its name and not by its place.
  const auto file =
      MakeZip(std::string(c.name) + ".zip", c.mimetype,
              {{"stack.xml", "", "<image/>"}, {"data/layer1.png", png, ""}, {c.entry, png, "", c.deflated}});
  ASSERT_TRUE(LooksLikeOpenRaster(HeadOf(ReadFileBytes(file))));
  const FullImage reference = ImageMagickDecode(png);
  // The 300 x 200 source has to shrink for the first box and fits whole inside the second.
  ExpectCloseAtFittedSize(*MakeOpenrasterProvider(), file, {96, 96}, reference, 6.0);
  ExpectCloseAtFittedSize(*MakeOpenrasterProvider(), file, {400, 400}, reference, 6.0);
}

INSTANTIATE_TEST_SUITE_P(OpenRaster, Drawing,
                         testing::Values(DrawingCase{"OraMerged", "image/openraster", "mergedimage.png", true},
                                         DrawingCase{"OraMergedStored", "image/openraster", "mergedimage.png", false},
                                         DrawingCase{"OraThumbnailOnly", "image/openraster", "Thumbnails/thumbnail.png",
                                                     true},
                                         DrawingCase{"KraMerged", "application/x-krita", "mergedimage.png", true},
                                         DrawingCase{"KraPreviewOnly", "application/x-krita", "preview.png", true}),
                         CaseName());

TEST(OpenRaster, TheMergedImageComesBeforeTheThumbnail) {
  // The thumbnail is put first, so taking the first picture in the archive would fail. Size and
  // colour both tell them apart: 20 wide and red, or 40 wide and blue.
  const auto file = MakeZip("both.ora", "image/openraster",
                            {{"Thumbnails/thumbnail.png", Png(Flat(20, 20, 1, 0, 0), "red")},
                             {"mergedimage.png", Png(Flat(40, 40, 0, 0, 1), "blue")}});
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeOpenrasterProvider(), file, {256, 256}, pic), Verdict::kOk);
  // A picture smaller than the box keeps its own size.
  EXPECT_EQ(pic.width, 40);
  EXPECT_EQ(PixelAt(pic, 5, 5).b, 255);
}

TEST(OpenRaster, ABrokenMergedImageGivesWayToTheThumbnail) {
  const auto file =
      MakeZip("broken-merged.ora", "image/openraster",
              {{"mergedimage.png", "", "not a png"}, {"Thumbnails/thumbnail.png", Png(Flat(20, 20, 1, 0, 0), "red")}});
  Picture pic;
  ASSERT_EQ(RenderFile(*MakeOpenrasterProvider(), file, {256, 256}, pic), Verdict::kOk);
  // The width is the thumbnail's, so an entry that is present but cannot be decoded does not end
  // the search.
  EXPECT_EQ(pic.width, 20);
}

TEST(OpenRaster, ADrawingWithoutAPictureIsBroken) {
  const auto file = MakeZip("empty.ora", "image/openraster", {{"stack.xml", "", "<image/>"}});
  Picture pic;
  EXPECT_EQ(RenderFile(*MakeOpenrasterProvider(), file, {256, 256}, pic), Verdict::kBroken);
}

TEST(OpenRaster, OnlyAStoredFirstMimetypeOfTheTwoFormatsIsTaken) {
  const std::vector<ZipEntry> merged = {{"mergedimage.png", Png(Flat(8, 8, 1, 0, 0), "small")}};
  EXPECT_TRUE(LooksLikeOpenRaster(HeadOf(ReadFileBytes(MakeZip("a.ora", "image/openraster", merged)))));
  EXPECT_FALSE(LooksLikeOpenRaster(HeadOf(ReadFileBytes(MakeZip("b.ora", "image/openraster", merged, true)))));
  EXPECT_FALSE(LooksLikeOpenRaster(HeadOf(ReadFileBytes(MakeZip("c.zip", "application/zip", merged)))));
  // The right type with one letter more: matching only the beginning of the mimetype would accept
  // it.
  EXPECT_FALSE(LooksLikeOpenRaster(HeadOf(ReadFileBytes(MakeZip("d.ora", "image/openrasterx", merged)))));
}

// The merged image's sizes forged in both its headers: past the bound, or larger than what is
// stored (the inflater stops at the stored stream's end, and libzip at the CRC).
void ForgeSize(std::string& zip, const std::string& name, std::uint32_t size) {
  // The name also stands in the central directory, and could turn up in other bytes, so a match
  // counts only if a header's signature stands at the right distance before it.
  for (std::size_t at = 0; (at = zip.find(name, at)) != std::string::npos; at += name.size()) {
    // The name follows 46 fixed bytes in a central header and 30 in a local one. Checking the
    // position first keeps the subtraction from wrapping below zero.
    const bool central = at >= 46 && zip.compare(at - 46, 4, "PK\1\2") == 0;
    const bool local = at >= 30 && zip.compare(at - 30, 4, "PK\3\4") == 0;
    // The uncompressed size is at offset 24 of the central header and 22 of the local one. In
    // forged.ora the mimetype entry takes 30 + 8 + 16 = 54 bytes, so the next name starts at 84
    // and its size field at 84 - 30 + 22 = 76.
    std::size_t field = central ? at - 46 + 24 : local ? at - 30 + 22 : std::string::npos;
    if (field == std::string::npos) continue;
    // Little-endian, as ZIP stores numbers: 100000 becomes A0 86 01 00.
    for (int i = 0; i < 4; ++i) zip[field + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
  }
}

class OpenRasterForgedSize : public testing::TestWithParam<std::uint32_t> {};

TEST_P(OpenRasterForgedSize, FailsCleanly) {
  std::string zip = ReadFileBytes(
      MakeZip("forged.ora", "image/openraster", {{"mergedimage.png", Png(VariantSource(64, 64, false), "forged")}}));
  ForgeSize(zip, "mergedimage.png", GetParam());
  Picture pic;
  const Verdict verdict = RenderFile(*MakeOpenrasterProvider(), WriteScratchFile("forged.ora", zip), {64, 64}, pic);
  // Either outcome is accepted, since a reader may refuse the entry or still decode the real PNG;
  // a picture that is shown must have its full width.
  EXPECT_TRUE(verdict == Verdict::kBroken || (verdict == Verdict::kOk && pic.width == 64)) << GetParam();
}

// The last value is too small rather than too large: a PNG's signature and header chunk alone take
// more than 10 bytes.
INSTANTIATE_TEST_SUITE_P(OpenRaster, OpenRasterForgedSize, testing::Values(0xFFFFFFFFu, 0x7FFFFFFFu, 100000u, 10u));

TEST(OpenRaster, IsReadThroughTheDescriptorAlone) {
  const auto file = MakeZip("gone.ora", "image/openraster", {{"mergedimage.png", Png(Flat(30, 20, 0, 1, 0), "gone")}});
  const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  // The open descriptor keeps the contents readable after the name is gone, and the path handed
  // over below does not exist, so opening the file again by path would fail.
  std::filesystem::remove(file);
  std::string failure;
  const std::optional<SourceFile> source = DescribeOpenedFile(fd.get(), "/nonexistent/gone.ora", failure);
  ASSERT_TRUE(source);
  Picture pic;
  ASSERT_EQ(RenderGuarded(*MakeOpenrasterProvider(), *source, {64, 64}, pic), Verdict::kOk);
  EXPECT_EQ(pic.width, 30);
}

}  // namespace
}  // namespace gp::test
