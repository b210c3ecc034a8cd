// The one reading of SVG markup that the recogniser, the screening, the weighing of costs, the
// reference check and the splitter share. Its rules for names and white space are XML 1.0's;
// the cases here are where the readers it replaced disagreed with one another.
#include "providers/svg/SvgTokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "providers/svg/SvgParallel.h"
#include "providers/svg/SvgReferences.h"
#include "providers/svg/SvgSniff.h"

namespace gp::svg {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(SvgTokenizer, WhiteSpaceIsXmlsFourCharacters) {
  for (const char c : {' ', '\t', '\r', '\n'}) EXPECT_TRUE(IsSpace(c)) << int(c);
  // CSS and C's isspace count these too; XML does not.
  for (const char c : {'\f', '\v', '\0', '\xA0'}) EXPECT_FALSE(IsSpace(c)) << int(c);
}

TEST(SvgTokenizer, NamesFollowXmlsNameProduction) {
  const struct {
    std::string text;
    std::string name;
  } cases[] = {
      {"rect width", "rect"},
      {"xlink:href=", "xlink:href"},
      {"_a-b.c:d9>", "_a-b.c:d9"},
      {"\xC3\xA9l\xC3\xA9ment/", "\xC3\xA9l\xC3\xA9ment"},  // UTF-8 letters
      // The splitter read everything up to a space, '/', '=', '<', '>' or a quote as a name.
      {"rect#1 x", "rect"},
      {"a&b", "a"},
      {"g(x)", "g"},
      // Every old reader took a digit, '-' or '.' to start a name.
      {"1rect", ""},
      {"-rect", ""},
      {".rect", ""},
      {"\frect", ""},
  };
  for (const auto& c : cases) {
    Cursor in(c.text);
    EXPECT_EQ(in.Name(), c.name) << c.text;
  }
}

TEST(SvgTokenizer, ReadsTagsAndSaysWhichBreakXmlsRules) {
  const struct {
    std::string text;
    std::string name;
    std::size_t attributes;
    bool selfClosing;
    bool wellFormed;
    std::string rest;  // what follows the tag
  } cases[] = {
      {"<rect x='1' y=\"2\"/>tail", "rect", 2, true, true, "tail"},
      {"<svg:g\n\tid = 'a>b' >tail", "svg:g", 1, false, true, "tail"},
      {"</g>tail", "g", 0, false, true, "tail"},
      {"<rect x='1'y='2'/>tail", "rect", 2, true, false, "tail"},  // no space between attributes
      {"<rect x=1/>tail", "rect", 0, true, false, "tail"},
      {"<rect x='<'/>tail", "rect", 1, true, false, "tail"},
      {"<rect#1 x='1'/>tail", "rect", 1, true, false, "tail"},
      {"<1rect/>tail", "", 0, true, false, "tail"},
      {"</g x='1'>tail", "g", 1, false, false, "tail"},
      {"<rect\fx='1'/>tail", "rect", 1, true, false, "tail"},
      {"<rect x='1", "rect", 0, false, false, ""},
  };
  for (const auto& c : cases) {
    Cursor in(c.text);
    const Tag tag = ReadTag(in);
    EXPECT_EQ(tag.name, c.name) << c.text;
    EXPECT_EQ(tag.attributes.size(), c.attributes) << c.text;
    EXPECT_EQ(tag.selfClosing, c.selfClosing) << c.text;
    EXPECT_EQ(tag.wellFormed, c.wellFormed) << c.text;
    EXPECT_EQ(in.Rest(), c.rest) << c.text;
  }
  Cursor in("<use xlink:href='#a' href='#b'/>");
  EXPECT_EQ(ReadTag(in).Value("href"), "#a");  // by local name, the first one written
}

TEST(SvgTokenizer, TheSplitterRefusesNamesThatXmlDoesNotAllow) {
  // Its old reading split these; librsvg refuses them whole, so now does the splitter.
  SvgSplitLimits always;
  always.minDrawnElements = 1;
  const std::string head = "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'>";
  const std::string shapes = "<rect width='5' height='5'/><circle cx='9' cy='9' r='3'/>";
  EXPECT_EQ(SplitSvgForThreads(Bytes(head + shapes + "</svg>"), always).refusal, SvgSplitRefusal::kNone);
  for (const std::string odd : {"<rect#1 width='2' height='2'/>", "<1rect/>", "<g&x></g&x>", "<rect width='2'\f/>"}) {
    EXPECT_EQ(SplitSvgForThreads(Bytes(head + shapes + odd + "</svg>"), always).refusal, SvgSplitRefusal::kMalformed)
        << odd;
  }
}

TEST(SvgTokenizer, TheRecogniserAndTheReferenceCheckReadNamesAlike) {
  // A root whose name runs on is no svg root; a prefix is any XML name.
  EXPECT_FALSE(FindSvgRoot(Bytes("<svg#x xmlns='http://www.w3.org/2000/svg'/>")));
  EXPECT_TRUE(FindSvgRoot(Bytes("<s.1:svg xmlns:s.1='http://www.w3.org/2000/svg'/>")));
  // href is found after any prefix, and not as the end of another name.
  const auto urls = DocumentUrls("<image my.prefix:href='a.png'/><image data-href='b.png'/><image href='c.png'/>");
  ASSERT_TRUE(urls);
  EXPECT_EQ(*urls, (std::vector<std::string>{"a.png", "c.png"}));
}

}  // namespace
}  // namespace gp::svg
