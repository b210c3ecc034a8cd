// The checks every raster family passes for each of its encodings of the quadrant picture. A
// family's test includes this once and instantiates the suites for its encodings with
//   GP_FORMAT_FAMILY_TESTS(Gif, MakeGifProvider);
// so that each case is named by its encoding and its size, its damage or the file it is not.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "tests/support/CornerFixtures.h"
#include "tests/support/QuadrantFormats.h"

namespace gp::test {

// 60x40 fits 256 and is not enlarged; 1200x800 is shrunk; a small box shrinks hard.
struct SizeCase {
  const char* name;
  int width, height;
  Box box;
  friend void PrintTo(const SizeCase& s, std::ostream* os) { *os << s.name; }
};
inline constexpr SizeCase kQuadrantSizes[] = {
    {"60x40In256", 60, 40, {256, 256}}, {"1200x800In256", 1200, 800, {256, 256}}, {"60x40In20", 60, 40, {20, 20}}};

class FormatAtSize : public testing::TestWithParam<std::tuple<FormatCase, SizeCase>> {};

inline auto FormatsAtSizes(Factory family) {
  return testing::Combine(testing::ValuesIn(FormatsOf(family)), testing::ValuesIn(kQuadrantSizes));
}

TEST_P(FormatAtSize, GivesTheFittedPictureWithItsLayout) {
  const auto& [format, size] = GetParam();
  const auto provider = format.factory();
  const Quadrants expected{kRed, kGreen, kBlue, format.opaqueSource ? kWhite : kClear};
  const auto file = MakeFormatFixture(format, size.width, size.height);
  if (HeifUnavailable(format, file)) GTEST_SKIP() << "ImageMagick cannot write " << format.extension << " here";
  ASSERT_FALSE(file.empty());
  ASSERT_TRUE(provider->Recognizes(HeadOf(ReadFileBytes(file))));
  Picture pic;
  ASSERT_EQ(RenderFile(*provider, file, size.box, pic), Verdict::kOk);
  const FittedSize fit = FitInBox(size.width, size.height, size.box, false);
  ASSERT_EQ(pic.width, fit.width);
  ASSERT_EQ(pic.height, fit.height);
  ExpectQuadrants(pic, expected, format.tolerance + (size.box.width < 64 ? 2 : 0));
}

// Heads of other files and of none, which no family may take for its own.
struct NotAnImage {
  const char* name;
  std::string bytes;
  friend void PrintTo(const NotAnImage& c, std::ostream* os) { *os << c.name; }
};
inline const NotAnImage kNotImages[] = {{"Empty", ""},
                                        {"PlainText", "plain text that is no picture\n"},
                                        {"PngSignature", std::string("\x89PNG\r\n\x1a\n", 8)},
                                        {"JpegStart", std::string("\xff\xd8\xff\xe0", 4)},
                                        {"Zeros", std::string(64, '\0')}};

class FormatAgainstOthers : public testing::TestWithParam<std::tuple<FormatCase, NotAnImage>> {};

inline auto FormatsAgainstOthers(Factory family) {
  return testing::Combine(testing::ValuesIn(FormatsOf(family)), testing::ValuesIn(kNotImages));
}

TEST_P(FormatAgainstOthers, IsNotRecognised) {
  const auto& [format, other] = GetParam();
  EXPECT_FALSE(format.factory()->Recognizes(HeadOf(other.bytes)));
}

// The 120x80 fixture of an encoding, or a skip where ImageMagick cannot write it.
#define GP_FORMAT_FIXTURE_OR_SKIP(file, format)                                                       \
  const auto file = MakeFormatFixture(format, 120, 80);                                               \
  if (HeifUnavailable(format, file)) GTEST_SKIP() << "ImageMagick cannot write " << format.extension; \
  ASSERT_FALSE(file.empty())

// A damaged file either fails cleanly or gives a picture fitted to the 64x64 box, never a
// file passed on to the next provider (nor a crash or a leak, which the sanitizers catch).
inline void ExpectBrokenOrFitted(const Verdict& verdict, const Picture& pic) {
  EXPECT_TRUE(verdict == Verdict::kBroken || verdict == Verdict::kOk);
  if (verdict == Verdict::kOk) {
    EXPECT_EQ(pic.width, 64);
    EXPECT_EQ(pic.height, 43);
  }
}

class Format : public testing::TestWithParam<FormatCase> {};

TEST_P(Format, TheFileNamePlaysNoPart) {
  GP_FORMAT_FIXTURE_OR_SKIP(file, GetParam());
  Picture pic;
  ASSERT_EQ(RenderFile(*GetParam().factory(), WriteScratchFile("picture.png", ReadFileBytes(file)), {256, 256}, pic),
            Verdict::kOk);
  EXPECT_EQ(pic.width, 120);
}

TEST_P(Format, FlippedBytesInTheDataFailCleanlyOrGiveTheFittedPicture) {
  GP_FORMAT_FIXTURE_OR_SKIP(file, GetParam());
  std::string damaged = ReadFileBytes(file);
  for (std::size_t i = damaged.size() / 3; i < damaged.size() * 2 / 3; i += 7)
    damaged[i] = static_cast<char>(~damaged[i]);
  Picture garbled;
  const Verdict verdict = RenderFile(*GetParam().factory(), WriteScratchFile("garbled", damaged), {64, 64}, garbled);
  ExpectBrokenOrFitted(verdict, garbled);
}

// Where a file is cut: how many of its bytes are kept.
struct CutCase {
  const char* name;
  std::size_t (*keep)(std::size_t size);
  friend void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }
};
inline const CutCase kCuts[] = {{"Half", [](std::size_t size) { return size / 2; }},
                                {"NineTenths", [](std::size_t size) { return size * 9 / 10; }},
                                {"SixteenBytes", [](std::size_t) { return std::size_t{16}; }},
                                {"Nothing", [](std::size_t) { return std::size_t{0}; }}};

class FormatCut : public testing::TestWithParam<std::tuple<FormatCase, CutCase>> {};

inline auto FormatsCut(Factory family) {
  return testing::Combine(testing::ValuesIn(FormatsOf(family)), testing::ValuesIn(kCuts));
}

TEST_P(FormatCut, FailsCleanlyOrGivesTheFittedPicture) {
  const auto& [format, cut] = GetParam();
  GP_FORMAT_FIXTURE_OR_SKIP(file, format);
  const std::string bytes = ReadFileBytes(file);
  Picture pic;
  const Verdict verdict =
      RenderFile(*format.factory(), WriteScratchFile("cut", bytes.substr(0, cut.keep(bytes.size()))), {64, 64}, pic);
  ExpectBrokenOrFitted(verdict, pic);
}

// Every suite above for the encodings of one family.
#define GP_FORMAT_FAMILY_TESTS(Family, factory)                                                     \
  INSTANTIATE_TEST_SUITE_P(Family, FormatAtSize, FormatsAtSizes(factory), PairName());              \
  INSTANTIATE_TEST_SUITE_P(Family, FormatAgainstOthers, FormatsAgainstOthers(factory), PairName()); \
  INSTANTIATE_TEST_SUITE_P(Family, Format, testing::ValuesIn(FormatsOf(factory)), CaseName());      \
  INSTANTIATE_TEST_SUITE_P(Family, FormatCut, FormatsCut(factory), PairName())

}  // namespace gp::test
