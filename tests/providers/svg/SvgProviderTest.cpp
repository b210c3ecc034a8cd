/*
 * Checks how SVG thumbnails are recognised, sized, drawn and refused. The recognition tests feed
 * byte strings to the sniffing functions. The drawing tests render files through one shared
 * provider and look at the verdict, the picture size and single pixels, while a few go through the
 * registry to show that it picks the same provider. Three verdicts carry the meaning: kOk for a
 * drawn picture, kBroken for a document that is claimed but refused or undrawable, and kNotMine
 * for content left to other providers. Sample drawings are also compared with PNG renderings
 * stored beside them.
 */
#include <fcntl.h>
#include <spng.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>

#include "base/UniqueFd.h"
#include "providers/core/Registry.h"
#include "providers/core/SpngContext.h"
#include "providers/svg/SvgEncoding.h"
#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgScreening.h"
#include "providers/svg/SvgSniff.h"
#include "tests/support/CaseNames.h"
#include "tests/support/ProviderHarness.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::TestData;
using test::WriteScratchFile;

// The function-local static builds the provider on the first call and keeps it for the whole run,
// so the tests that render through it share one instance.
const ThumbnailProvider& Svg() {
  static const std::unique_ptr<ThumbnailProvider> provider = MakeSvgProvider();
  return *provider;
}

// Binary mode keeps the bytes as they are on disk, which the gzip and PNG callers depend on. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span borrows the string's storage, so it must not be used after the string is gone. A
// temporary passed here lasts until the end of the full expression, which is enough for a nested
// call.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Replaces out whatever the verdict is, so a picture reused for a second call no longer holds the
// first result.
Verdict RenderFile(const fs::path& path, Box box, Picture& out) {
  test::Rendered result = test::RenderWith(Svg(), path, box);
  out = std::move(result.picture);
  return result.verdict;
}

// Declares the xlink and xi prefixes on the root so that a body can use xlink:href and xi:include
// without declaring them. Both arguments are pasted in unescaped, and the default body gives a
// valid document that draws nothing.
std::string SvgDocument(const std::string& rootAttributes, const std::string& body = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:xi=\"http://www.w3.org/2001/XInclude\" " +
         rootAttributes + ">" + body + "</svg>";
}

using Rgba = test::Pixel;
using test::PixelAt;

int CoveredPixels(const Picture& picture) {
  int covered = 0;
  // Alpha is the fourth byte of each BGRA pixel, hence the start at 3 and the step of 4. Even the
  // faintest non-zero alpha counts as covered.
  for (std::size_t i = 3; i < picture.bgra.size(); i += 4) covered += picture.bgra[i] != 0;
  return covered;
}

// ---------------------------------------------------------------------------------------------
// Recognition

TEST(SvgSniff, AcceptsTheRootAfterAnyXmlProlog) {
  const std::string root = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>";
  // Every prolog here puts something before the root that a plain prefix check would trip over,
  // and several hide a '>' inside a comment or a quoted literal. The last two show that a prefixed
  // name is accepted and that a bare start tag is enough, with no namespace or end tag.
  const std::string cases[] = {
      root,
      "\xEF\xBB\xBF" + root,
      " \r\n\t" + root,
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n" + root,
      "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.css\"?><!-- a > b -->" + root,
      "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x>y.dtd\">" + root,
      // Literals and comments in the internal subset carry '>' and ']' of their own.
      "<!DOCTYPE svg [<!ENTITY a \"<g>]</g>\"><!-- ]> --><!ENTITY b '>'>]>" + root,
      "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>",
      "<svg>",
  };
  for (const std::string& text : cases) EXPECT_TRUE(FindSvgRoot(Bytes(text))) << text;
}

TEST(SvgSniff, ReadsTheRootSizeAttributes) {
  // Mixes both quote styles and puts spaces around one equals sign. The values must come back as
  // written, with unit and sign, and the negative height alone makes the size empty although the
  // width is 2in.
  const auto root = FindSvgRoot(Bytes("<svg viewBox='0 0 1 1' width = \"2in\" height='-3'>"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->width, "2in");
  EXPECT_EQ(root->height, "-3");
  EXPECT_TRUE(DeclaresEmptySize(*root));
}

TEST(SvgSniff, EmptySizeMeansZeroOrNegativeInAnyUnit) {
  // One side at or below zero is enough, whatever the other says: "0%" with no height is empty. A
  // missing value or a word such as "auto" is not a number and so not empty, and "1e-3mm" is small
  // but still positive.
  const struct {
    const char* width;
    const char* height;
    bool empty;
  } cases[] = {
      {"0", "10", true},   {"10", "-5in", true}, {"0%", "", true},     {"-0", "1", true},
      {"10", "10", false}, {"", "", false},      {"auto", "1", false}, {"1e-3mm", "+2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DeclaresEmptySize({c.width, c.height}), c.empty) << c.width << " x " << c.height;
  }
}

TEST(SvgSniff, RejectsWhatIsNotAnSvgDocument) {
  // The near misses matter most: "<svgfoo/>" shows that the name must end after "svg", and the
  // html and root cases show that an svg element deeper in the tree does not count. The explicit
  // length on the last string is needed because its first byte is a NUL.
  const std::string cases[] = {
      "",
      "hello, this is a text file about <svg> files",
      "\x89PNG\r\n\x1A\n<svg>",
      "<!DOCTYPE html><html><body><svg></svg></body></html>",
      "<?xml version=\"1.0\"?><root><svg/></root>",
      "<svgfoo/>",
      "<!-- a comment that never ends <svg>",
      "<?xml version=\"1.0\"",
      std::string("\0\1\2<svg>", 7),
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(FindSvgRoot(Bytes(text))) << text;
    // The provider must agree with the root finder, since it could otherwise claim files on weaker
    // evidence.
    EXPECT_FALSE(Svg().Recognizes(Bytes(text))) << text;
  }
}

TEST(SvgSniff, ADoctypeNamingSvgMayRunPastTheHead) {
  // Entity declarations can fill the whole head before the root element.
  std::string text = "<!DOCTYPE svg [<!ENTITY a \"";
  // Adding a whole head's worth of letters to the opening guarantees that the entity literal is
  // still open where the head is cut. No root element is in sight, so the doctype's name alone has
  // to carry the recognition.
  text.append(SourceFile::kHeadBytes, 'x');
  EXPECT_TRUE(Svg().Recognizes(Bytes(text.substr(0, SourceFile::kHeadBytes))));
  // The same unfinished shape under another doctype name finds no root.
  EXPECT_FALSE(FindSvgRoot(Bytes("<!DOCTYPE html [<!ENTITY a \"xxxx")));
}

TEST(SvgSniff, CountsElementsAndOnlyTheTextThatIsLaidOut) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t elements;
    // Characters that count towards layout cost, with white space left out: "  a b\n c " costs 3.
    // Only text inside a text element is charged, so in the row with '>' in an attribute "ab"
    // costs 2 and the "cd" after the end tag costs nothing. A run of 1024 letters costs 1024 plus
    // a surcharge of 2048, 3072 in all.
    std::uint64_t textCost;
  } cases[] = {
      {"plain", "<svg><g><rect/></g></svg>", 3, 0},
      {"text run", "<svg><text>abcd</text></svg>", 2, 4},
      {"spaces are free", "<svg><text>  a b\n c </text></svg>", 2, 3},
      {"runs split at tags", "<svg><text>ab<tspan>cd</tspan>ef</text></svg>", 3, 6},
      {"style and title are not laid out", "<svg><style>a{b:c}</style><title>T</title></svg>", 3, 0},
      {"a self-closing text holds none", "<svg><text/>abcd</svg>", 2, 0},
      {"'>' inside attributes and comments", "<svg><text a='>x'>ab<!-- <text> --></text>cd</svg>", 2, 2},
      {"CDATA in text", "<svg><text><![CDATA[a<b>]]></text></svg>", 2, 4},
      {"long runs weigh more", "<svg><text>" + std::string(1024, 'x') + "</text></svg>", 2, 1024 + 2048},
  };
  for (const auto& c : cases) {
    // Elements are counted by their start or self-closing tags, never by end tags: svg, g and rect
    // make 3. The "<text>" written inside a comment must not raise the count.
    const MarkupCounts counts = CountMarkup(Bytes(c.text));
    EXPECT_EQ(counts.elements, c.elements) << c.name;
    EXPECT_EQ(counts.textCost, c.textCost) << c.name;
  }
}

TEST(SvgSniff, RecognisesTheSampleFilesWithCommentAndDoctypeProlog) {
  for (const char* name : {"svg/resvg/paint-servers/radialGradient/focal-point-correction.svg",
                           "svg/resvg/structure/svg/elements-via-ENTITY-reference-1.svg"}) {
    Picture picture;
    EXPECT_EQ(RenderFile(TestData(name), {64, 64}, picture), Verdict::kOk) << name;
    EXPECT_EQ(picture.width, 64);
  }
}

// Files that open otherwise than with "<svg" in the first head: each was left to the desktop's
// installed thumbnailers before, and is drawn by us now, through the registry's own head.
std::string Utf16(const std::string& ascii, bool bigEndian) {
  // Writes the byte order mark, then widens each character with a zero byte on the side the byte
  // order asks for. This is right for ASCII input only. The braces build a two-character string,
  // so the NUL is kept rather than ending it.
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (const char c : ascii) {
    out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return out;
}

std::string Gzipped(const std::string& text) {
  const auto plain = WriteScratchFile("plain.txt", text);
  // Each call uses the same scratch name, so -f is needed to replace the .gz of an earlier call.
  // The -n option leaves the file name and time out of the header, which keeps the bytes
  // repeatable. EXPECT is used because ASSERT cannot return from a function that has a value to
  // give back.
  EXPECT_EQ(test::Run("gzip -9 -n -f '" + plain.string() + "'"), 0);
  return ReadFile(plain.string() + ".gz");
}

// A comment of words, as a licence is: it does not shrink to nothing in gzip.
std::string LongComment(std::size_t bytes) {
  std::string comment = "<!--";
  // The multiplication wraps as unsigned arithmetic and gives the same numbers on every run,
  // starting with 1 and 27590. Only digits and spaces are added, so no "--" can end the comment
  // early. The loop stops once the text has at least the requested length, so the result is never
  // shorter than asked.
  for (unsigned word = 1; comment.size() < bytes; word = word * 1103515245u + 12345u) {
    comment += " " + std::to_string(word % 100000);
  }
  return comment + " -->\n";
}

TEST(SvgSniff, DocumentsWhoseRootLiesPastTheFirstHeadAreDrawn) {
  // A 40 by 20 drawing in a 64 by 64 box scales by 1.6 to 64 by 32, the size expected of every
  // case below. The blue rect fills it all, so the mean colour shows that the body was drawn and
  // not just the size read.
  const std::string svg = SvgDocument("width='40' height='20'", "<rect width='40' height='20' fill='blue'/>");
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"5000 spaces first", std::string(5000, ' ') + svg},
      {"white space of every kind past the head", std::string(3000, '\n') + std::string(3000, '\t') + "\r\n" + svg},
      {"a UTF-8 byte order mark and spaces", "\xEF\xBB\xBF" + std::string(5000, ' ') + svg},
      {"UTF-16 little-endian", Utf16(declaration + svg, false)},
      {"UTF-16 big-endian", Utf16(declaration + svg, true)},
      {"UTF-16 without a byte order mark", Utf16(declaration + svg, false).substr(2)},
      {"UTF-16 after 5000 spaces", Utf16(std::string(5000, ' ') + svg, false)},
      {"a comment longer than the head", LongComment(20000) + svg},
      {"svgz with a comment longer than the head", Gzipped("<?xml version='1.0'?>" + LongComment(50000) + svg)},
      {"svgz in UTF-16", Gzipped(Utf16(declaration + svg, true))},
  };
  for (const auto& c : cases) {
    // The name stays the same for plain, UTF-16 and gzipped bytes, so the content alone decides
    // how the file is read.
    const auto path = WriteScratchFile("late-root.svg", c.bytes);
    const UniqueFd fd = OpenForThumbnail(path.string());
    const Rendering rendering = RenderOpenedFile(fd.get(), path.string(), {64, 64}, false);
    EXPECT_EQ(rendering.provider, "SVG") << c.name;
    // Asserting here ends the test before the picture of a failed rendering is looked at.
    ASSERT_EQ(rendering.verdict, Verdict::kOk) << c.name << ": " << rendering.verdict.Reason();
    EXPECT_EQ(rendering.picture.width, 64) << c.name;
    EXPECT_EQ(rendering.picture.height, 32) << c.name;
    EXPECT_GT(test::MeanColour(rendering.picture).b, 200) << c.name;
  }
}

TEST(SvgSniff, TheLongerHeadIsReadOnlyForATextPrologAndIsBounded) {
  const std::string svg = SvgDocument("width='4' height='4'");
  const struct {
    const char* name;
    std::string bytes;
    // The number of bytes that should be read before deciding. Content that is plainly something
    // else stays at the first head. The 6000 spaces leave the question open, so reading goes on to
    // 8192, where "hello" has settled it.
    std::size_t head;
    bool svg;
  } cases[] = {
      {"a PDF", "%PDF-1.7\n" + std::string(100000, 'x'), SourceFile::kHeadBytes, false},
      {"random bytes", std::string(100000, '\x9c'), SourceFile::kHeadBytes, false},
      {"a text file that starts with spaces", std::string(6000, ' ') + "hello" + std::string(100000, ' '), 8192, false},
      {"a gzip stream of something else", Gzipped(std::string(200000, 'a')), SourceFile::kHeadBytes, false},
      {"white space beyond the bound", std::string(SourceFile::kMaxHeadBytes + 10, ' ') + svg,
       SourceFile::kMaxHeadBytes, false},
      {"an SVG at the bound", std::string(SourceFile::kMaxHeadBytes - svg.size(), ' ') + svg, SourceFile::kMaxHeadBytes,
       true},
  };
  for (const auto& c : cases) {
    const auto path = WriteScratchFile("head.bin", c.bytes);
    const UniqueFd fd = OpenForThumbnail(path.string());
    const std::vector<std::uint8_t> head = ReadHead(fd.get(), c.bytes.size());
    // The minimum allows for a file that is shorter than the head it may have, as a gzip stream of
    // one repeated letter can be. In the last row the padding is the bound minus the document's
    // length, so the final byte of the SVG is the last one that may be read. In the row before it
    // the root starts 10 bytes beyond the bound.
    EXPECT_EQ(head.size(), std::min(c.bytes.size(), c.head)) << c.name;
    EXPECT_EQ(LooksLikeSvg(head), c.svg) << c.name;
    const Rendering rendering = RenderOpenedFile(fd.get(), path.string(), {16, 16}, false);
    // Recognition on the head and the registry's choice must agree, or a file would be claimed by
    // one and dropped by the other.
    EXPECT_EQ(rendering.provider, c.svg ? "SVG" : "") << c.name;
  }
}

TEST(SvgSniff, Utf16IsTurnedIntoUtf8WithinItsBound) {
  // The explicit lengths keep the embedded NULs, and the split literals stop the letter after an
  // escape from being read as another hex digit. In the surrogate row the units D83D and DE00 join
  // to U+1F600, which is four bytes in UTF-8. A lone DC00 becomes the replacement character and
  // the text after it survives.
  const struct {
    const char* what;
    std::string utf16;
    std::optional<std::string> utf8;
  } cases[] = {
      {"little-endian", std::string("\xFF\xFE<\0s\0/\0>\0", 10), "<s/>"},
      {"big-endian", std::string("\xFE\xFF\0<\0s\0/\0>", 10), "<s/>"},
      {"no byte order mark, the declaration left out",
       Utf16("<?xml version='1.0' encoding='UTF-16'?><s/>", false).substr(2), "<s/>"},
      {"a style sheet instruction is kept", Utf16("<?xml-stylesheet href='a'?>", false), "<?xml-stylesheet href='a'?>"},
      {"a surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"an unpaired surrogate",
       std::string("\xFF\xFE\x00\xDC"
                   "a\0",
                   6),
       "\xEF\xBF\xBD"
       "a"},
      {"an odd last byte, as a cut head ends",
       std::string("\xFF\xFE"
                   "a\0b",
                   5),
       "a"},
      {"past the bound", std::string("\xFF\xFE") + std::string(60, '\x4E'), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsUtf16(Bytes(c.utf16))) << c.what;
    // The bound of 64 applies to the UTF-8 result, not to the input. The last row is only 62 bytes
    // long, but its 30 units of U+4E4E need three bytes each, 90 in all, so there is no value.
    EXPECT_EQ(Utf16AsUtf8(Bytes(c.utf16), 64), c.utf8) << c.what;
  }
  for (const std::string text : {"<svg/>", "\xEF\xBB\xBF<svg/>", "<\0s\0"}) {
    EXPECT_FALSE(IsUtf16(Bytes(text))) << text;
    // No value means either that the input is not UTF-16 or that the result would pass the bound;
    // with a bound of 1024 only the first can apply here.
    EXPECT_FALSE(Utf16AsUtf8(Bytes(text), 1024)) << text;
  }
}

TEST(SvgSniff, AUtf16DocumentIsScreenedAsWhatItSays) {
  // The screening reads UTF-8: a UTF-16 document's reference to a pipe is found all the same.
  const fs::path folder = ScratchDir() / "utf16-pipe";
  fs::create_directories(folder);
  // Nothing ever writes to this pipe, so a blocking open for reading would hang the test instead
  // of failing it.
  ASSERT_EQ(::mkfifo((folder / "fifo.svg").c_str(), 0600), 0);
  const std::string body = "<image width='9' height='9' href='fifo.svg'/>";
  const auto path = folder / "wide.svg";
  // The temporary stream is closed at the end of this statement, so the file is complete before it
  // is rendered.
  std::ofstream(path, std::ios::binary) << Utf16(SvgDocument("width='9' height='9'", body), false);
  Picture picture;
  EXPECT_EQ(RenderFile(path, {16, 16}, picture), Verdict::kBroken);
}

// ---------------------------------------------------------------------------------------------
// Size and drawing

TEST(SvgRender, IntrinsicSizeInUnitsViewBoxOrDrawnExtentGivesTheAspect) {
  const std::string wide = "<rect x='10' y='10' width='100' height='50' fill='green'/>";  // ends at 110 x 60
  // Expected sizes follow from the aspect and the tighter side of the box. At 96 dpi 1in by 48px
  // is 2:1. For 20mm by 10mm in 300 by 100 the height limits, giving 200 by 100. The percentages
  // are not applied to the viewBox: 300 by 100 gives 256 by 85, where 300 by 50 would give 43. The
  // drawn extent of 110 by 60 gives 256 by 139.6, rounded to 140.
  const struct {
    const char* name;
    std::string attributes;
    std::string body;
    Box box;
    int width, height;
  } cases[] = {
      {"inches", "width='2in' height='1in'", "", {256, 256}, 256, 128},
      {"mixed units at 96 dpi", "width='1in' height='48px'", "", {256, 256}, 256, 128},
      {"points", "width='30pt' height='60pt'", "", {256, 256}, 128, 256},
      {"millimetres into a wide box", "width='20mm' height='10mm'", "", {300, 100}, 200, 100},
      {"font units", "width='4em' height='2em'", "", {256, 256}, 256, 128},
      {"percentages take the viewBox", "width='100%' height='50%' viewBox='0 0 300 100'", "", {256, 256}, 256, 85},
      {"viewBox alone", "viewBox='0 0 100 400'", "", {256, 256}, 64, 256},
      {"neither: the drawn extent", "", wide, {256, 256}, 256, 140},
      {"small icon fills the box", "width='16' height='16'", "", {256, 256}, 256, 256},
  };
  for (const auto& c : cases) {
    const auto path = WriteScratchFile("size.svg", SvgDocument(c.attributes, c.body));
    Picture picture;
    ASSERT_EQ(RenderFile(path, c.box, picture), Verdict::kOk) << c.name;
    EXPECT_EQ(picture.width, c.width) << c.name;
    EXPECT_EQ(picture.height, c.height) << c.name;
    // Four bytes a pixel with no padding at the row ends; the pixel helpers count on this.
    EXPECT_EQ(picture.bgra.size(), std::size_t(c.width) * c.height * 4) << c.name;
  }
}

TEST(SvgRender, DocumentWithoutSizeIsFramedFromTheOriginToWhatItDraws) {
  // The rect ends at 140 x 80: its far corner meets the picture's, its margin stays empty.
  const auto path =
      WriteScratchFile("extent.svg", SvgDocument("", "<rect x='40' y='30' width='100' height='50' fill='#00ff00'/>"));
  Picture picture;
  ASSERT_EQ(RenderFile(path, {280, 280}, picture), Verdict::kOk);
  ASSERT_EQ(picture.width, 280);
  ASSERT_EQ(picture.height, 160);
  // The extent of 140 by 80 is doubled, so the rect covers x from 80 to 280 and y from 60 to 160.
  // These points lie just inside its four corners, and 279,159 is the picture's last pixel.
  for (const auto& [x, y] : {std::pair{279, 159}, {82, 62}, {279, 62}, {82, 159}}) {
    EXPECT_EQ(PixelAt(picture, x, y).g, 255) << x << "," << y;
    EXPECT_EQ(PixelAt(picture, x, y).a, 255) << x << "," << y;
  }
  // The origin, a point 3 pixels left of the rect and one 3 pixels above it: the margin must stay
  // part of the picture and fully transparent.
  for (const auto& [x, y] : {std::pair{0, 0}, {77, 159}, {279, 57}}) {
    EXPECT_EQ(PixelAt(picture, x, y).a, 0) << x << "," << y;
  }
}

TEST(SvgRender, SmallIconIsDrawnSharpAtTheLargeSize) {
  // Two halves, red and blue: a vector drawing keeps the seam exact, a scaled raster blurs it.
  for (const char* attributes : {"width='16' height='16'", "viewBox='0 0 16 16'"}) {
    const auto path = WriteScratchFile("icon.svg", SvgDocument(attributes,
                                                               "<rect width='8' height='16' fill='#f00'/>"
                                                               "<rect x='8' width='8' height='16' fill='#00f'/>"));
    Picture picture;
    ASSERT_EQ(RenderFile(path, {256, 256}, picture), Verdict::kOk) << attributes;
    ASSERT_EQ(picture.width, 256);
    ASSERT_EQ(picture.height, 256);
    // The scale is 256 / 16 = 16, so the seam at x = 8 falls exactly between pixels 127 and 128.
    // Each must hold one pure colour, and any blending would show as a non-zero value in the other
    // channel.
    for (int y : {0, 128, 255}) {
      const Rgba left = PixelAt(picture, 127, y);
      const Rgba right = PixelAt(picture, 128, y);
      EXPECT_EQ(left.r, 255) << attributes;
      EXPECT_EQ(left.b, 0) << attributes;
      EXPECT_EQ(right.b, 255) << attributes;
      EXPECT_EQ(right.r, 0) << attributes;
      EXPECT_EQ(left.a, 255);
      EXPECT_EQ(right.a, 255);
    }
  }
}

TEST(SvgRender, TransparencyIsKeptAndColoursComeBackStraight) {
  // The expected colours are not multiplied by alpha, so half-transparent red stays 255 and does
  // not drop to 128. Alpha is 0.5 * 255 = 127.5, taken as 128, and 0.25 * 255 = 63.75, taken as
  // 64. Undoing an 8-bit multiplication at alpha 64 moves in steps of about 4 levels, so fainter
  // fills get more tolerance.
  const struct {
    const char* fill;
    Rgba expected;
    int tolerance;
  } cases[] = {
      {"fill='#0000ff'", {0, 0, 255, 255}, 0},
      {"fill='#ff0000' fill-opacity='0.5'", {255, 0, 0, 128}, 2},
      {"fill='#3366cc' fill-opacity='0.25'", {0x33, 0x66, 0xcc, 64}, 3},
  };
  for (const auto& c : cases) {
    const auto path = WriteScratchFile(
        "alpha.svg",
        SvgDocument("width='100' height='100'", std::string("<circle cx='50' cy='50' r='25' ") + c.fill + "/>"));
    Picture picture;
    ASSERT_EQ(RenderFile(path, {100, 100}, picture), Verdict::kOk) << c.fill;
    // The circle reaches from 25 to 75 on both axes, so this point is well outside it and must be
    // clear.
    const Rgba corner = PixelAt(picture, 2, 2);
    EXPECT_EQ(corner.a, 0) << c.fill;
    const Rgba centre = PixelAt(picture, 50, 50);
    EXPECT_NEAR(centre.r, c.expected.r, c.tolerance) << c.fill;
    EXPECT_NEAR(centre.g, c.expected.g, c.tolerance) << c.fill;
    EXPECT_NEAR(centre.b, c.expected.b, c.tolerance) << c.fill;
    EXPECT_NEAR(centre.a, c.expected.a, 1) << c.fill;
  }
}

TEST(SvgRender, CompressedSvgIsReadAfterInflating) {
  const auto plain = WriteScratchFile(
      "zipped.svg", SvgDocument("width='20' height='10'", "<rect width='20' height='10' fill='#f00'/>"));
  // The -k option keeps the plain file beside the compressed one, and -f lets a leftover .gz be
  // replaced.
  ASSERT_EQ(test::Run("gzip -nkf " + plain.string()), 0);
  const fs::path zipped = plain.string() + ".gz";
  Picture picture;
  ASSERT_EQ(RenderFile(zipped, {64, 64}, picture), Verdict::kOk);
  EXPECT_EQ(picture.width, 64);
  EXPECT_EQ(picture.height, 32);
  EXPECT_EQ(PixelAt(picture, 32, 16).r, 255);

  // The compressed bytes are passed as they are, so the recogniser itself has to inflate enough to
  // see the root.
  EXPECT_TRUE(LooksLikeSvg(Bytes(ReadFile(zipped))));

  // A cut-off svgz is still recognised by its head but cannot be drawn.
  const std::string whole = ReadFile(zipped);
  // Half of the stream keeps the gzip header and the start of the data, which is why the verdict
  // is kBroken and not kNotMine.
  const auto cut = WriteScratchFile("cut.svgz", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(RenderFile(cut, {64, 64}, picture), Verdict::kBroken);
}

TEST(SvgRender, GzipOfSomethingElseIsNotClaimed) {
  const auto text = WriteScratchFile("notes.txt", "just some notes, not a drawing\n");
  ASSERT_EQ(test::Run("gzip -nkf " + text.string()), 0);
  Picture picture;
  // A gzip header alone must not be enough to claim a file; what it inflates to decides.
  EXPECT_EQ(RenderFile(text.string() + ".gz", {64, 64}, picture), Verdict::kNotMine);
  // The registry asks the same recogniser, so the module is not even loaded for it.
  EXPECT_FALSE(LooksLikeSvg(Bytes(ReadFile(text.string() + ".gz"))));
}

// ---------------------------------------------------------------------------------------------
// Reference renderings

struct Decoded {
  // Width and height stay 0 when decoding fails, and the reference test asserts on that before
  // comparing. The pixels are RGBA, while Picture holds BGRA.
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

Decoded DecodePng(const fs::path& path) {
  const std::string bytes = ReadFile(path);
  // Declared after the bytes and so destroyed before them, since spng reads from the buffer it is
  // given. The calls must run in this order: buffer, header, decoded size, then the decode itself.
  const SpngContext ctx(spng_ctx_new(0));
  Decoded decoded;
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0 || spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    return decoded;
  }
  decoded.rgba.resize(size);
  // A fresh empty result is returned because the buffer has already been resized and would look
  // like a valid picture. The flag makes spng apply a tRNS chunk, so transparency stored that way
  // reaches the alpha channel.
  if (spng_decode_image(ctx.get(), decoded.rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) return {};
  decoded.width = static_cast<int>(ihdr.width);
  decoded.height = static_cast<int>(ihdr.height);
  return decoded;
}

// Black at alpha 128 gives 255 * 127 / 255 = 127. At alpha 0 the result is 255 whatever the
// colour, so hidden colours of clear pixels never count as a difference.
double OnWhite(int colour, int alpha) { return (colour * alpha + 255.0 * (255 - alpha)) / 255.0; }

// Mean absolute difference per channel, 0-255, of both pictures laid on white.
double MeanDifferenceOnWhite(const Picture& picture, const Decoded& reference) {
  double sum = 0;
  // The reference sets the number of pixels, so the caller must first make sure that both pictures
  // have the same size and are not empty. Without that the loop could read past our pixels, or the
  // mean would divide by zero.
  const std::size_t pixels = reference.rgba.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* ours = &picture.bgra[4 * i];
    const std::uint8_t* theirs = &reference.rgba[4 * i];
    for (int channel = 0; channel < 3; ++channel) {
      // The index 2 - channel turns red, green and blue into their places in BGRA, so red is
      // ours[2] against theirs[0].
      sum += std::abs(OnWhite(ours[2 - channel], ours[3]) - OnWhite(theirs[channel], theirs[3]));
    }
  }
  return sum / (3.0 * static_cast<double>(pixels));
}

// How far our rendering of a sample may stray from resvg's (mean difference on white, 0-255).
// Most samples agree to within a fraction of a level; the exceptions are the renderers'.
std::optional<double> Tolerance(const std::string& name) {
  // Text is laid out with this machine's fonts, not the Noto fonts of the references.
  if (name.starts_with("text/") || name.find("with-text") != std::string::npos ||
      name.find("not-UTF-8") != std::string::npos) {
    // Names are relative to the sample folder, so "text/" matches its top-level directory. The
    // first match wins, so a text sample gets this value even if a later rule would fit it too.
    return 20.0;
  }
  // librsvg rasterises an SVG used as <image> at its size in user units, so it comes out soft.
  if (name.ends_with("embedded-svg.svg")) return 10.0;
  // Drawn by resvg and not by librsvg 2.54: feDropShadow, a focal radius, a CSS background on
  // the root. Only the size and that something is drawn are ours to check.
  if (name.ends_with("with-offset.svg") || name.ends_with("fr=0.5.svg") ||
      name.ends_with("background-color-with-viewbox.svg")) {
    return std::nullopt;
  }
  // About 1.2 percent of the full range, averaged over the picture. A small area that is badly
  // wrong can still stay below it.
  return 3.0;
}

// The drawings of the sample set that have a reference rendering beside them (the zero and
// negative sizes have none: they must fail, below).
std::vector<test::FileCase> ReferenceSamples() {
  const fs::path root = TestData("svg/resvg");
  std::vector<test::FileCase> samples;
  // With an error code a missing folder gives an empty list instead of an exception while the
  // tests are being registered.
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
    if (entry.path().extension() != ".svg") continue;
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.ends_with("zero-size.svg") || name.ends_with("negative-size.svg")) continue;
    samples.push_back({test::IdentifierOf(name), entry.path()});
  }
  // Directory order is not defined, so sorting keeps the order of the tests the same between runs
  // and machines.
  std::sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return samples;
}

// With an empty list the parameterised test below would have no cases and nothing would fail, so
// the presence of the samples is checked here.
TEST(SvgRender, TheSampleSetIsThere) { EXPECT_GT(ReferenceSamples().size(), 0u); }

class SvgReferenceSample : public testing::TestWithParam<test::FileCase> {};

INSTANTIATE_TEST_SUITE_P(Resvg, SvgReferenceSample, testing::ValuesIn(ReferenceSamples()), test::CaseName());

TEST_P(SvgReferenceSample, MatchesItsReferenceRendering) {
  const fs::path& path = GetParam().path;
  const std::string name = fs::relative(path, TestData("svg/resvg")).string();
  // Works on a copy, because replace_extension changes the path in place and the parameter is
  // const.
  const Decoded reference = DecodePng(fs::path(path).replace_extension(".png"));
  ASSERT_GT(reference.width, 0);
  Picture picture;
  // The box is exactly the reference's size, so the pixels can be compared one to one without
  // scaling. The size assertions that follow must come before the comparison, which indexes both
  // pictures together.
  ASSERT_EQ(RenderFile(path, {reference.width, reference.height}, picture), Verdict::kOk);
  ASSERT_EQ(picture.width, reference.width);
  ASSERT_EQ(picture.height, reference.height);
  EXPECT_GT(CoveredPixels(picture), 0);
  if (const auto tolerance = Tolerance(name)) {
    EXPECT_LT(MeanDifferenceOnWhite(picture, reference), *tolerance);
  }
}

TEST(SvgRender, ZeroAndNegativeSizesFailCleanly) {
  for (const char* name : {"svg/resvg/structure/svg/zero-size.svg", "svg/resvg/structure/svg/negative-size.svg"}) {
    Picture picture;
    EXPECT_EQ(RenderFile(TestData(name), {256, 256}, picture), Verdict::kBroken) << name;
  }
  // One empty side is enough to refuse the document. In the last row a percentage with a viewBox
  // would normally give a size, but 0% still counts as empty.
  for (const char* attributes : {"width='0' height='0'", "width='10' height='0in'", "width='-5in' height='2in'",
                                 "width='0%' height='100%' viewBox='0 0 10 10'"}) {
    const auto path = WriteScratchFile("empty.svg", SvgDocument(attributes, "<rect width='5' height='5'/>"));
    Picture picture;
    EXPECT_EQ(RenderFile(path, {256, 256}, picture), Verdict::kBroken) << attributes;
  }
}

// ---------------------------------------------------------------------------------------------
// Untrusted files

std::string SolidPng(int side, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  // Has to be set before encoding so that spng collects the output in memory, to be fetched at the
  // end.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<std::uint32_t>(side);
  ihdr.height = static_cast<std::uint32_t>(side);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  spng_set_ihdr(ctx.get(), &ihdr);
  std::vector<std::uint8_t> rgb;
  for (int i = 0; i < side * side; ++i) rgb.insert(rgb.end(), {red, green, blue});
  // SPNG_FMT_PNG says that the pixels already have the layout named in the header, here three
  // packed bytes each, so a side of 8 takes 192 bytes. The finalize flag writes the end of the
  // file.
  if (spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0) return {};
  std::size_t length = 0;
  int error = 0;
  // The caller owns the buffer that spng returns and must release it with free, hence the deleter.
  // Any failure gives an empty string, which the test using it asserts against.
  const std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(ctx.get(), &length, &error), std::free);
  return png ? std::string(static_cast<const char*>(png.get()), length) : std::string();
}

TEST(SvgSafety, LoadsReferencedFilesOnlyFromTheDocumentsOwnFolder) {
  const fs::path inside = ScratchDir() / "refs/inside";
  const fs::path outside = ScratchDir() / "refs/outside";
  fs::create_directories(inside / "sub");
  fs::create_directories(outside);
  const std::string red = SolidPng(8, 255, 0, 0);
  ASSERT_FALSE(red.empty());
  // The same picture lies inside, below and outside the document's folder. When an outside one is
  // not drawn, the cause is the refusal and not a missing file.
  for (const fs::path& png : {inside / "red.png", inside / "sub/red.png", outside / "red.png"}) {
    std::ofstream(png, std::ios::binary) << red;
  }
  std::ofstream(inside / "word.txt") << "WWWW";
  std::ofstream(outside / "word.txt") << "WWWW";

  const auto image = [](const std::string& href) {
    return "<image width='100' height='100' xlink:href='" + href + "'/>";
  };
  // The included word is set 90 units high in a picture of 100, so it leaves visible pixels if it
  // is loaded.
  const auto include = [](const std::string& href) {
    return "<text x='0' y='90' font-size='90'><xi:include href='" + href + "' parse='text'/></text>";
  };
  const struct {
    std::string body;
    bool drawn;
  } cases[] = {
      {image("red.png"), true},
      {image("sub/red.png"), true},
      {include("word.txt"), true},
      {image("../outside/red.png"), false},
      {image((outside / "red.png").string()), false},
      {image("file://" + (outside / "red.png").string()), false},
      {image("/etc/passwd"), false},
      {image("http://127.0.0.1:9/red.png"), false},
      {include("../outside/word.txt"), false},
      {include("/etc/passwd"), false},
  };
  for (const auto& c : cases) {
    const fs::path path = inside / "doc.svg";
    std::ofstream(path) << SvgDocument("width='100' height='100'", c.body);
    Picture picture;
    // A refused reference to an ordinary file does not spoil the document: it still renders, just
    // without the image or text. That is why the covered pixels have to tell the cases apart and
    // the verdict cannot.
    ASSERT_EQ(RenderFile(path, {100, 100}, picture), Verdict::kOk) << c.body;
    EXPECT_EQ(CoveredPixels(picture) > 0, c.drawn) << c.body;
  }
}

TEST(SvgSafety, ReferencesToPipesAndDevicesAreRefusedWithoutOpeningThem) {
  const fs::path folder = ScratchDir() / "refs/special";
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
  // The link has a harmless name inside the allowed folder, so a check of the name alone would
  // accept it. Reading its target would never reach an end.
  fs::create_symlink("/dev/zero", folder / "zero.png");
  const auto image = [](const std::string& href) {
    return "<image width='100' height='100' xlink:href='" + href + "'/>";
  };
  // The last body names its image only through an entity that nothing declares, so the text does
  // not show which file is meant.
  const std::string bodies[] = {image("pipe.png"), image("zero.png"), image("/dev/zero"),
                                "<!-- &ent; hides the name --><image xlink:href='&ent;'/>"};
  for (const std::string& body : bodies) {
    const fs::path path = folder / "doc.svg";
    std::ofstream(path) << SvgDocument("width='100' height='100'", body);
    Picture picture;
    // Here the whole document is refused, unlike one that refers to an ordinary file outside its
    // folder, which is drawn without it.
    EXPECT_EQ(RenderFile(path, {100, 100}, picture), Verdict::kBroken) << body;
  }
}

TEST(SvgSafety, ExpansionBombsAreRefusedOrEnd) {
  std::ostringstream laughs;
  laughs << "<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY lol0 \"lol\">";
  // Each level repeats the one before it ten times, so lol1 is 30 characters long and lol10 would
  // be 3 * 10^10, from a document of about a kilobyte.
  for (int i = 1; i <= 10; ++i) {
    laughs << "<!ENTITY lol" << i << " \"";
    for (int j = 0; j < 10; ++j) laughs << "&lol" << i - 1 << ";";
    laughs << "\">";
  }
  laughs << "]>" << SvgDocument("width='10' height='10'", "<text>&lol10;</text>");

  std::ostringstream quadratic;
  quadratic << "<!DOCTYPE svg [<!ENTITY big \"" << std::string(100000, 'x') << "\">]>";
  quadratic << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><desc>";
  // No nesting is involved, so a limit on depth would not notice it: 20000 references to 100000
  // characters make 2 * 10^9, from a file of about 200 kB.
  for (int i = 0; i < 20000; ++i) quadratic << "&big;";
  quadratic << "</desc></svg>";

  // The same fan-out with <use>: each level draws the one before it ten times.
  std::ostringstream uses;
  uses << "<defs><rect id='u0' width='1' height='1'/>";
  // Drawing u1 draws 10 rects and u9 would draw 10^9. No entities are used, so checks on entity
  // expansion do not apply.
  for (int i = 1; i <= 9; ++i) {
    uses << "<g id='u" << i << "'>";
    for (int j = 0; j < 10; ++j) uses << "<use xlink:href='#u" << i - 1 << "'/>";
    uses << "</g>";
  }
  uses << "</defs><use xlink:href='#u9'/>";

  // Entity bombs are refused before librsvg sees them; the fan-out of uses is left to librsvg's
  // own reference limit and only has to come back (the test's time-out catches a hang).
  const struct {
    const char* name;
    std::string text;
    bool refusedUpFront;
  } cases[] = {
      {"billion laughs", laughs.str(), true},
      {"quadratic blow-up", quadratic.str(), true},
      {"use fan-out", SvgDocument("width='10' height='10'", uses.str()), false},
  };
  for (const auto& c : cases) {
    const auto path = WriteScratchFile("bomb.svg", c.text);
    Picture picture;
    const Verdict verdict = RenderFile(path, {256, 256}, picture);
    if (c.refusedUpFront) {
      EXPECT_EQ(verdict, Verdict::kBroken) << c.name;
    } else {
      // Either a picture or a refusal will do, but the file must still be claimed as SVG.
      EXPECT_NE(verdict, Verdict::kNotMine) << c.name;
    }
    if (verdict == Verdict::kOk) {
      EXPECT_EQ(picture.width, 256) << c.name;
    }
  }
}

TEST(SvgSafety, DocumentsTooCostlyToDrawAreRefusedUpFront) {
  std::string rects;
  // At 28 bytes each these make about 5.6 MB, so the case turns on the number of elements and not
  // on a huge file.
  for (int i = 0; i < 200000; ++i) rects += "<rect width='1' height='1'/>";
  const auto many = WriteScratchFile("many.svg", SvgDocument("width='10' height='10'", rects));
  // librsvg lays a long run of text out in time that grows with its square.
  const auto novel = WriteScratchFile(
      "novel.svg", SvgDocument("width='10' height='10'", "<text>" + std::string(20000, 'W') + "</text>"));
  for (const fs::path& path : {many, novel}) {
    Picture picture;
    EXPECT_EQ(RenderFile(path, {256, 256}, picture), Verdict::kBroken) << path;
  }
  // Character data that is not laid out costs nothing, however large.
  const auto styled =
      WriteScratchFile("styled.svg", SvgDocument("width='10' height='10'", "<style>/*" + std::string(500000, 'c') +
                                                                               "*/</style><text y='9'>label</text>"));
  Picture picture;
  // The style holds 25 times as many characters as the refused novel, yet only the five letters of
  // the label are laid out.
  EXPECT_EQ(RenderFile(styled, {64, 64}, picture), Verdict::kOk);
}

TEST(SvgSafety, HugeFilesAreRefusedWithoutReadingThem) {
  const auto plain = WriteScratchFile("huge.svg", SvgDocument("width='1' height='1'"));
  // Grows the file with zero bytes to 68157440. The start is still a proper SVG, so it is
  // recognised and the verdict is kBroken rather than kNotMine.
  fs::resize_file(plain, 65u << 20);  // sparse: costs no disk
  Picture picture;
  EXPECT_EQ(RenderFile(plain, {256, 256}, picture), Verdict::kBroken);

  // Small compressed, but it would inflate to more XML than we parse.
  const fs::path bomb = ScratchDir() / "bomb.svgz";
  // The 70000000 zero bytes sit inside a comment and exceed the size of the plain file above once
  // inflated. The second printf needs the "--" because its text begins with a dash.
  ASSERT_EQ(test::Run("{ printf '<svg xmlns=\"http://www.w3.org/2000/svg\"><!--'; head -c 70000000 /dev/zero; "
                      "printf -- '--></svg>'; } | gzip -1 > " +
                      bomb.string()),
            0);
  EXPECT_EQ(RenderFile(bomb, {256, 256}, picture), Verdict::kBroken);
}

struct MalformedCase {
  const char* file;
  std::string bytes;
  Verdict verdict;
  // GoogleTest finds this by argument-dependent lookup. Without it a failure would print the raw
  // bytes of the struct instead of the file name.
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.file; }
};

// Every name ends in .svg, so only the content can lead to kNotMine. The cut and mismatched files
// have a readable root but break later. The foreign one has the right element name in the wrong
// namespace, so it passes the sniffing and fails when drawn.
std::vector<MalformedCase> Malformed() {
  return {
      {"empty.svg", "", Verdict::kNotMine},
      {"text.svg", "This is not a drawing.\n", Verdict::kNotMine},
      {"png.svg", ReadFile(TestData("png/pngsuite/basn6a08.png")), Verdict::kNotMine},
      {"random.svg", std::string("\x13\xF7\x00\x9A\x42\xE1\x7C\x05\xB8\x66", 10), Verdict::kNotMine},
      {"cut.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"><rect wid", Verdict::kBroken},
      {"mismatched.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><g><rect/></svg>", Verdict::kBroken},
      {"foreign.svg", "<svg xmlns=\"http://example.com/not-svg\" width=\"5\" height=\"5\"/>", Verdict::kBroken},
  };
}

class SvgMalformed : public testing::TestWithParam<MalformedCase> {};

INSTANTIATE_TEST_SUITE_P(MislabelledAndMalformed, SvgMalformed, testing::ValuesIn(Malformed()),
                         [](const testing::TestParamInfo<MalformedCase>& param) {
                           // GoogleTest allows only letters, digits and underscores in test names,
                           // so the dot in the file name has to go.
                           return test::IdentifierOf(param.param.file);
                         });

TEST_P(SvgMalformed, FailsCleanly) {
  const MalformedCase& c = GetParam();
  const auto path = WriteScratchFile(c.file, c.bytes);
  Picture picture;
  EXPECT_EQ(RenderFile(path, {64, 64}, picture), c.verdict);
  // Files that look like SVG end the request; the rest are left to the other providers.
  if (c.verdict == Verdict::kBroken) {
    // kBroken is final for the request as a whole, so the registry's entry point has to report
    // failure as well.
    EXPECT_FALSE(RenderThumbnail(path.string(), {64, 64}, picture));
  }
}

TEST(SvgRegistry, TheShellsPathFindsTheSvgProvider) {
  const auto path = WriteScratchFile("shell.svg", SvgDocument("width='2in' height='1in'"));
  Picture picture;
  // Uses the registry's entry point and not the shared provider, so it fails if the SVG provider
  // is not registered. The document draws nothing, which still counts as success: 2in by 1in fills
  // the box as 256 by 128.
  ASSERT_TRUE(RenderThumbnail(path.string(), {256, 256}, picture));
  EXPECT_EQ(picture.width, 256);
  EXPECT_EQ(picture.height, 128);
}

}  // namespace
}  // namespace gp
