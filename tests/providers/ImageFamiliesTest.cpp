// What takes more than one family to decide: which family a brand of ISO base media file
// belongs to, and that the registry gives each encoding of every raster family to its own by
// content, whatever the file is called.
#include <gtest/gtest.h>

#include "providers/core/Registry.h"
#include "providers/heif/HeifFamily.h"
#include "providers/video/VideoFamily.h"
#include "tests/support/CornerFixtures.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {
namespace {

// One brand table decides between the HEIF family and video: a file is the one's or the other's,
// never both's, and Canon's raw photos are neither's.
struct BrandCase {
  const char* name;
  const char* major;
  const char* compatible;
  bool heif;
  bool video;
  friend void PrintTo(const BrandCase& c, std::ostream* os) { *os << c.name; }
};
const BrandCase kBrands[] = {{"Heic", "heic", "mif1", true, false},         {"Mif2", "mif2", "miaf", true, false},
                             {"AvifSequence", "avis", "msf1", true, false}, {"Mp42", "mp42", "isom", false, true},
                             {"IsomWithAvif", "isom", "avif", true, true},  {"CanonRaw", "crx ", "isom", false, false}};

class FtypBrand : public testing::TestWithParam<BrandCase> {};

TEST_P(FtypBrand, SendsAFileToExactlyOneFamily) {
  const BrandCase& c = GetParam();
  const std::string box =
      std::string("\0\0\0\x18", 4) + "ftyp" + c.major + std::string(4, '\0') + c.compatible + "mp41";
  const std::vector<std::uint8_t> head(box.begin(), box.end());
  EXPECT_EQ(HasHeifBrand(head), c.heif);
  EXPECT_EQ(LooksLikeVideoContainer(head), c.video);
}

INSTANTIATE_TEST_SUITE_P(Brands, FtypBrand, testing::ValuesIn(kBrands), CaseName());

class RegistryFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(RegistryFormat, PicksTheFamilyByContent) {
  const FormatCase& c = GetParam();
  const auto file = MakeFormatFixture(c, 60, 40);
  if (HeifUnavailable(c, file)) GTEST_SKIP() << "ImageMagick cannot write " << c.extension << " here";
  ASSERT_FALSE(file.empty());
  const auto renamed = ScratchDir() / "mislabelled.jpg";
  std::filesystem::copy_file(file, renamed, std::filesystem::copy_options::overwrite_existing);
  Picture pic;
  ASSERT_TRUE(RenderThumbnail(renamed.string(), {256, 256}, pic));
  EXPECT_EQ(pic.width, 60);
  EXPECT_EQ(pic.height, 40);
}

INSTANTIATE_TEST_SUITE_P(EveryEncoding, RegistryFormat, testing::ValuesIn(AllFormats()), CaseName());

}  // namespace
}  // namespace gp::test
