// Documents made to hang, exhaust or leak: each must give a verdict, quickly, and the ones
// like them that are harmless must still draw.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

#include "providers/svg/SvgFamily.h"
#include "providers/svg/SvgReferenceCheck.h"
#include "providers/svg/SvgReferences.h"
#include "tests/support/PngFixture.h"
#include "tests/support/ProviderHarness.h"
#include "tests/support/TestData.h"

// LibrsvgLeaks.cpp suppresses fontconfig's caches and nothing else: the entity values libxml2
// would keep are a finding here.

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// The provider is built on the first call and kept until the process ends, so the tests in this
// file share one instance and the returned reference never dangles during a test.
const ThumbnailProvider& Svg() {
  static const std::unique_ptr<ThumbnailProvider> provider = MakeSvgProvider();
  return *provider;
}

// The prolog goes in front of the root element, where a DOCTYPE has to stand. The root declares
// the xlink and xi prefixes so that a body may use either without declaring it, and width, height
// and viewBox agree, so one user unit is one unit of the document's size. The body is pasted in
// unescaped, so callers write finished markup.
std::string Document(const std::string& body, const std::string& prolog = "") {
  return prolog +
         "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' "
         "xmlns:xi='http://www.w3.org/2001/XInclude' width='100' height='100' viewBox='0 0 100 100'>" +
         body + "</svg>";
}

// The document is saved into the given folder because relative names inside it resolve against the
// place it lies in; files a case refers to must be in that folder before this is called. Each call
// overwrites the same doc.svg, so two renders in one folder must not overlap.
Verdict Render(const fs::path& folder, const std::string& document, Picture& picture) {
  const fs::path path = folder / "doc.svg";
  // The stream is a temporary that ends with this statement, which flushes and closes the file
  // before the provider opens it. A named stream would still hold unwritten bytes during the
  // render.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << document;
  test::Rendered rendered = test::RenderWith(Svg(), path, {64, 64});
  // The picture is handed over whatever the verdict, so a caller may look at its pixels only after
  // checking for kOk.
  picture = std::move(rendered.picture);
  return rendered.verdict;
}

// Taking an unsigned char keeps the shift from working on a negative value for bytes above 0x7F.
// Two digits are always written: 'f' gives "66", which the cases below put after a percent sign, a
// CSS backslash or "&#x".
std::string Hex(unsigned char c) {
  static const char digits[] = "0123456789abcdef";
  return {digits[c >> 4], digits[c & 15]};
}

// Three bytes become four characters of six bits each. For "hi" the chunk is 0x686900, which
// splits into 26, 6 and 36, so the text is "aGk" and one '=' fills the place of the absent third
// byte. Empty input gives an empty string.
std::string Base64(const std::string& bytes) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    // The cast to uint8_t comes first because char may be signed: the 0x89 that opens a PNG would
    // otherwise widen to a negative number and spill ones over the whole chunk.
    std::uint32_t chunk = std::uint32_t{static_cast<std::uint8_t>(bytes[i])} << 16;
    if (left > 1) chunk |= std::uint32_t{static_cast<std::uint8_t>(bytes[i + 1])} << 8;
    if (left > 2) chunk |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    // The padding follows the bytes left in this group: one byte gives two characters and "==",
    // two bytes give three characters and one "=".
    out += left > 1 ? alphabet[(chunk >> 6) & 63] : '=';
    out += left > 2 ? alphabet[chunk & 63] : '=';
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// References: every spelling librsvg resolves to a file is checked as that file.

TEST(SvgReferences, EverySpellingOfAPipeIsRefusedAndOfAFileDrawn) {
  // Opening a pipe that nobody writes to blocks the reader, so a spelling the check overlooks
  // would show as a hang and not only as a wrong verdict. Each spelling is also tried with an
  // ordinary file, since a check that refused the spelling itself would pass the pipe half for the
  // wrong reason.
  const fs::path folder = ScratchDir() / "spellings";
  fs::create_directories(folder);
  // mkfifo fails if the name already exists, and without the pipe the refusals below would be
  // about an absent file, so the test stops here on failure.
  ASSERT_EQ(::mkfifo((folder / "fifo.svg").c_str(), 0600), 0);
  // The rectangle carries the id r because the case for use asks for that fragment. The other
  // fragments the cases name, such as #g and #x, are not in this file, and those documents are
  // still expected to draw.
  std::ofstream(folder / "plain.svg") << Document("<rect id='r' width='100' height='100' fill='red'/>");
  const auto rect = [](const std::string& style) { return "<rect width='100' height='100' " + style + "/>"; };
  // Each spelling of the name n; e is n with its first letter as a CSS escape, p as a percent
  // escape, c as an XML character reference.
  const struct {
    const char* what;
    // The body is a function of the name, not a text with a placeholder, because several cases
    // encode the first letter apart from the rest: for fifo.svg the percent spelling becomes
    // %66ifo.svg.
    std::function<std::string(const std::string&)> body;
    std::string prolog = "";
  } cases[] = {
      {"href with a fragment", [](const std::string& n) { return "<image width='9' height='9' href='" + n + "#x'/>"; }},
      {"xlink:href of use", [](const std::string& n) { return "<use xlink:href='" + n + "#r'/>"; }},
      {"url() with spaces and double quotes",
       [&](const std::string& n) { return rect("style='fill: url(  \"" + n + "#g\"  )'"); }},
      {"url() with single quotes",
       [&](const std::string& n) { return rect("style=\"fill:url( '" + n + "#g' ) red\""); }},
      {"url() in a presentation attribute", [&](const std::string& n) { return rect("filter='url(" + n + "#f)'"); }},
      {"CSS escape in the name",
       [&](const std::string& n) { return rect("style='fill: url(\\" + Hex(n[0]) + " " + n.substr(1) + "#g)'"); }},
      {"CSS escape in the function name",
       [&](const std::string& n) { return "<style>rect { fill: u\\72l(" + n + "#g) }</style>" + rect(""); }},
      {"@import string", [&](const std::string& n) { return "<style>@import \"" + n + "\";</style>" + rect(""); }},
      {"@import string after a comment",
       [&](const std::string& n) { return "<style>@import/**/'" + n + "' screen;</style>" + rect(""); }},
      {"percent escape",
       [](const std::string& n) { return "<image width='9' height='9' href='%" + Hex(n[0]) + n.substr(1) + "'/>"; }},
      {"character reference",
       [](const std::string& n) {
         // For fifo.svg this writes &#x66;ifo.svg, which an XML parser turns back into the plain
         // name before anything treats the attribute as a URL.
         return "<image width='9' height='9' href='&#x" + Hex(n[0]) + ";" + n.substr(1) + "'/>";
       }},
      {"character reference spelling url(",
       [&](const std::string& n) { return rect("style='fill:&#x75;rl(" + n + "#g)'"); }},
      {"file: scheme and a query",
       [](const std::string& n) { return "<image width='9' height='9' href=' file:" + n + "?x '/>"; }},
      {"backslash", [](const std::string& n) { return "<image width='9' height='9' href='.\\" + n + "'/>"; }},
      {"XInclude",
       [](const std::string& n) { return "<text y='50'><xi:include href='" + n + "' parse='text'/></text>"; }},
      {"feImage",
       [&](const std::string& n) {
         // The filter is applied to a rectangle as well as defined, so that the image it names is
         // needed for the drawing.
         return "<filter id='f'><feImage href='" + n + "'/></filter>" + rect("filter='url(#f)'");
       }},
      {"a document beside this one that names it",
       [](const std::string& n) {
         // Building the body writes nested.svg as a side effect, before Render saves the outer
         // document. The outer document then names only an ordinary file, and the pipe can be
         // found only by looking into that file in turn. The name in it changes with each call,
         // hence the truncation.
         std::ofstream(ScratchDir() / "spellings" / "nested.svg", std::ios::trunc)
             << Document("<style>@import '" + n + "';</style><rect width='9' height='9'/>");
         return std::string("<image width='50' height='50' href='nested.svg'/>");
       }},
      {"entity declared in the DOCTYPE",
       [](const std::string&) { return std::string("<image width='9' height='9' href='&f;'/>"); },
       "<!DOCTYPE svg [<!ENTITY f \"NAME\">]>"},
  };
  // Both names run through every spelling, and the verdict has to differ between them: kBroken for
  // the pipe, kOk for the file. The message names the spelling, as the verdict alone would not
  // tell which case failed.
  for (const auto& c : cases) {
    for (const std::string name : {"fifo.svg", "plain.svg"}) {
      std::string prolog = c.prolog;
      // Only the DOCTYPE case holds the placeholder. Its name sits in the entity's value and not
      // in the body, so it is put in here; the other prologs are empty and stay so.
      if (const auto at = prolog.find("NAME"); at != std::string::npos) prolog.replace(at, 4, name);
      Picture picture;
      EXPECT_EQ(Render(folder, Document(c.body(name), prolog), picture),
                name == "plain.svg" ? Verdict::kOk : Verdict::kBroken)
          << c.what << " naming " << name;
    }
  }
}

// The expected list is sorted, so it does not follow the order of the document. References to a
// fragment alone, #local and #grad, are left out, while a data: URL is kept. Character references
// and CSS escapes are decoded: c&amp;d.txt is listed as c&d.txt, and the fragment of the mask
// stays on its URL.
TEST(SvgReferences, UrlsAreListedDecodedAndResolvedToTheFilesLibrsvgWouldOpen) {
  const std::string document =
      "<svg><image href='a.png'/><use xlink:href = \"#local\"/><image href=\"data:image/png;base64,AA\"/>"
      "<style>rect { fill: url(#grad); background: url( 'b.png' ) }</style>"
      "<xi:include href='c&amp;d.txt'/><rect style='mask: url(\"e\\\".svg#m\")'/></svg>";
  // The result has to be tested before it is dereferenced, because a document whose references
  // cannot be worked out gives no list.
  const auto urls = DocumentUrls(document);
  ASSERT_TRUE(urls);
  // "e" is the reading of the text with its CSS escapes decoded first: an extra check, no harm.
  EXPECT_EQ(*urls,
            (std::vector<std::string>{"a.png", "b.png", "c&d.txt", "data:image/png;base64,AA", "e", "e\".svg#m"}));
  // An entity that nothing declares could stand for any name, so the answer is no list at all and
  // not a list that lacks it.
  EXPECT_FALSE(DocumentUrls("<image href='&undeclared;'/>"));

  const fs::path folder = "/docs";
  const struct {
    const char* url;
    std::optional<fs::path> file;
  } cases[] = {
      {"a.svg#x", folder / "a.svg"},
      {" a.svg?q ", folder / "a.svg"},
      {"sub\\a.svg", folder / "sub/a.svg"},
      {"a%20b.svg", folder / "a b.svg"},
      {"file:a.svg", folder / "a.svg"},
      {"FILE:///etc/x", fs::path("/etc/x")},
      {"file://host/etc/x", fs::path("/etc/x")},
      {"/abs.svg", fs::path("/abs.svg")},
      {"a\n.svg", folder / "a.svg"},
      {"http://example.org/a.svg", std::nullopt},
      {"data:,x", std::nullopt},
      {"#frag", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(FileOfUrl(c.url, folder), c.file) << c.url;
  // The payload is decoded in the way the URL declares: as Base64 when it says so, otherwise by
  // its percent escapes.
  EXPECT_EQ(DataUrlPayload("data:image/png;base64,aGk="), "hi");
  EXPECT_EQ(DataUrlPayload("data:text/css,a%20b"), "a b");
}

// Most documents name only their own elements: told at a glance, so that neither the shell nor
// the worker tokenizes them for references; anything that could spell a file is looked at whole.
TEST(SvgReferences, DocumentsNamingOnlyFragmentsAreToldAtAGlance) {
  // The answer leans to one side. True promises that no file is named; false only means that the
  // document has to be looked at whole, so the data: image gets false although it names no file.
  // Escapes, character references and an unquoted href also give false, while hreflang and the
  // bare word href in text do not count as references.
  const struct {
    const char* document;
    bool onlyFragments;
  } cases[] = {
      {"<svg><rect fill='url(#g)'/><use xlink:href = ' #r'/><a hreflang='en'>href</a></svg>", true},
      {"<svg><style>rect { fill: URL( \"#g\" ) }</style></svg>", true},
      {"<svg><image href='a.png'/></svg>", false},
      {"<svg><rect fill='url(a.svg#g)'/></svg>", false},
      {"<svg><rect fill='url(#g)'/><use href=\"&#x61;.svg#r\"/></svg>", false},
      {"<svg><style>rect { fill: u\\72l(a.svg) }</style></svg>", false},
      {"<svg><style>@IMPORT 'a.css';</style></svg>", false},
      {"<svg><image href=a.png/></svg>", false},
      {"<svg><image href='data:image/png;base64,AA'/></svg>", false},
      {"<svg><rect fill='url(&quot;a.svg&quot;)'/></svg>", false},
      {"<svg><style>rect { fill: url('\"#g') }</style></svg>", false},  // a file named "\""
  };
  for (const auto& c : cases) EXPECT_EQ(NamesOnlyFragments(c.document), c.onlyFragments) << c.document;
}

// The files a drawing names, as the shell lists them for its worker: what librsvg would open, in
// documents it names too, and no more than the shell's bounds on files and bytes read.
TEST(SvgReferences, TheFilesADrawingNamesAreListedWithinTheReadersBounds) {
  const fs::path folder = ScratchDir() / "listed";
  fs::create_directories(folder / "sub");
  // The contents are a single letter because this test is about names: the files have to exist,
  // and missing.png, which does not, must be absent from the list.
  for (const char* name : {"a.png", "b.png", "c.png", "sub/d.png"}) std::ofstream(folder / name) << "x";
  // The name d.png is relative to the nested document and not to the outer one, so it has to come
  // out as sub/d.png.
  const std::string nested = "<svg xmlns='http://www.w3.org/2000/svg'><image href='d.png'/></svg>";
  std::ofstream(folder / "sub" / "nested.svg") << nested;
  const std::string document =
      "<svg><image href='a.png'/><image href='sub/../b.png'/><image href='missing.png'/>"
      "<use href='sub/nested.svg#x'/><image href='c.png'/></svg>";
  // The names are sorted because the order in which files are found is no part of the promise.
  // lexically_relative does not tidy the path it is given, so expecting b.png for sub/../b.png
  // also checks that the listed path was already normalised.
  const auto names = [&](std::size_t files, std::uint64_t bytes) {
    std::vector<std::string> listed;
    for (const fs::path& file : ReferencedFiles(document, folder / "doc.svg", files, bytes))
      listed.push_back(file.lexically_relative(folder).string());
    std::sort(listed.begin(), listed.end());
    return listed;
  };
  // Neither bound is reached here: five files against 64, and a few hundred bytes against one
  // mebibyte.
  EXPECT_EQ(names(64, 1 << 20), (std::vector<std::string>{"a.png", "b.png", "c.png", "sub/d.png", "sub/nested.svg"}));
  // Five files are named and two allowed. Only the count is checked, as which two come first is
  // left open.
  EXPECT_EQ(names(2, 1 << 20).size(), 2u) << "stopped at the most files";
  // One byte less than the nested document needs: it cannot be read whole, so the image that only
  // it names must not be listed. Whether nested.svg itself is listed is not checked.
  const auto withoutNested = names(64, nested.size() - 1);
  EXPECT_EQ(std::count(withoutNested.begin(), withoutNested.end(), "sub/d.png"), 0) << "stopped at the most bytes";
}

// ---------------------------------------------------------------------------------------------
// Images librsvg would decode whole: checked from their headers.

std::string PngHeader(std::uint32_t width, std::uint32_t height) {
  // The length is passed because the literal holds zero bytes, and a string built from the pointer
  // alone would end at the first of them. The 16 bytes are the signature, the chunk's length and
  // its type. No pixel data ever follows, so a verdict that depends on the size must come from the
  // header.
  std::string png("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    // PNG stores the sides with the most significant byte first: 30000 is 0x7530 and is written as
    // 00 00 75 30.
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((side >> shift) & 0xFF);
  }
  return png + std::string("\x08\x06\0\0\0\0\0\0\0", 9);
}

// The type is only the label in the URL and is not checked against the bytes, so the caller has to
// pass the one that fits.
std::string DataImage(const std::string& bytes, const std::string& type = "image/png") {
  return "<image width='100' height='100' href='data:" + type + ";base64," + Base64(bytes) + "'/>";
}

TEST(SvgImages, EmbeddedAndReferencedImagesOverTheRasterLimitsAreRefused) {
  const fs::path folder = ScratchDir() / "images";
  fs::create_directories(folder);
  // The file is 33 bytes long however large an image it announces, so neither its size on disk nor
  // the time to read it gives the dimensions away.
  std::ofstream(folder / "huge.png", std::ios::binary) << PngHeader(30000, 30000);
  const std::string jpeg("\xFF\xD8\xFF\xE0\0\x04\0\0\xFF\xC0\0\x11\x08\x23\x28\x23\x28\x03", 18);  // 9000 x 9000
  // All four size bytes are 0xFF, so both sides are 65535, the most that the format's 16 bits can
  // hold.
  const std::string gif("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13);
  // A lossless WebP header of 16000 x 16000.
  const std::string webp("RIFF\x1A\0\0\0WEBPVP8L\x0D\0\0\0\x2F\x7F\xFE\x9F\x0F\0", 26);
  // Each image has about 16 million pixels and the five together about 80 million. The heights run
  // from 4000 to 4004, so no two of the data URLs are the same text.
  std::string fiveLarge;
  for (int i = 0; i < 5; ++i) fiveLarge += DataImage(PngHeader(4000, 4000 + i));
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"PNG wider than any raster", DataImage(PngHeader(70000, 10))},
      {"PNG of 400 million pixels", DataImage(PngHeader(20000, 20000))},
      {"JPEG of 81 million pixels", DataImage(jpeg, "image/jpeg")},
      {"GIF of 65535 x 65535", DataImage(gif, "image/gif")},
      {"lossless WebP of 16000 x 16000", DataImage(webp, "image/webp")},
      {"five PNGs of 16 million pixels", fiveLarge},
      {"a file beside the document", "<image width='100' height='100' href='huge.png'/>"},
      {"inside an embedded SVG document", "<image width='100' height='100' href='data:image/svg+xml;base64," +
                                              Base64(Document(DataImage(PngHeader(20000, 20000)))) + "'/>"},
  };
  // The last case wraps the image twice: the inner PNG is Base64 inside an SVG document that is
  // Base64 itself, so the check has to descend into embedded documents to find the size.
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_EQ(Render(folder, Document(c.body), picture), Verdict::kBroken) << c.what;
  }

  // The counterpart to the refusals is a real 4 x 4 PNG, opaque red, sent through the same kind of
  // data URL. It shows that embedded images are drawn and not merely refused or dropped.
  test::RgbaImage red{4, 4, {}};
  for (int i = 0; i < 16; ++i) red.rgba.insert(red.rgba.end(), {255, 0, 0, 255});
  ASSERT_TRUE(test::WritePng(folder / "red.png", red));
  std::ifstream in(folder / "red.png", std::ios::binary);
  // The extra parentheses around the first iterator are needed: without them the line would
  // declare a function named small instead of a string.
  const std::string small((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Picture picture;
  ASSERT_EQ(Render(folder, Document(DataImage(small)), picture), Verdict::kOk);
  // A pixel takes four bytes in the order blue, green, red, alpha, so index 2 is red and index 3
  // is alpha. The middle of the picture is read because it lies well away from any edge softened
  // by scaling.
  const std::uint8_t* centre = picture.Row(picture.height / 2) + 4 * (picture.width / 2);
  EXPECT_EQ(centre[2], 255);
  EXPECT_EQ(centre[3], 255);
}

// ---------------------------------------------------------------------------------------------
// Filters: their cost is weighed before librsvg draws them.

TEST(SvgFilters, CostlyFiltersAreRefusedAndOrdinaryOnesDrawn) {
  const fs::path folder = ScratchDir() / "filters";
  fs::create_directories(folder);
  // The primitives become the filter f, applied to a rectangle that fills the document, so the
  // filter works on the whole area. The second argument adds attributes to the filter element
  // itself, such as the units its primitives are measured in.
  const auto filtered = [](const std::string& primitives, const std::string& filterAttributes = "") {
    return "<filter id='f' " + filterAttributes + ">" + primitives +
           "</filter><rect width='100' height='100' fill='red' filter='url(#f)'/>";
  };
  // One such blur is ordinary; the cost lies in three hundred of them, each working on the result
  // of the one before. This checks that the weight of a chain is added up and not judged one
  // primitive at a time.
  std::string chain;
  for (int i = 0; i < 300; ++i) chain += "<feGaussianBlur stdDeviation='3'/>";
  // Small numbers can hide large work: in bounding-box units a radius of 40 means 40 times the
  // shape, 4000 units on this rectangle. The radius 1e999 is beyond what a double holds. The two
  // kOk cases use the same primitives with everyday values, so refusing a primitive by its name
  // would fail here.
  const struct {
    const char* what;
    std::string body;
    Verdict verdict;
  } cases[] = {
      {"turbulence of a billion octaves", filtered("<feTurbulence baseFrequency='0.05' numOctaves='1000000000'/>"),
       Verdict::kBroken},
      {"convolution of order 3000", filtered("<feConvolveMatrix order='3000' kernelMatrix='1'/>"), Verdict::kBroken},
      {"morphology far wider than the document", filtered("<feMorphology operator='dilate' radius='5000'/>"),
       Verdict::kBroken},
      {"morphology in bounding-box units",
       filtered("<feMorphology radius='40 40'/>", "primitiveUnits='objectBoundingBox'"), Verdict::kBroken},
      {"a radius that is no number", filtered("<feMorphology radius='1e999'/>"), Verdict::kBroken},
      {"three hundred chained blurs", filtered(chain), Verdict::kBroken},
      // The weighing once read a comment as running to the next "]]>", and so weighed nothing
      // after the first comment of a document.
      {"a costly filter after a comment",
       "<!-- a comment -->" + filtered("<feConvolveMatrix order='3000' kernelMatrix='1'/>"), Verdict::kBroken},
      {"an ordinary drop shadow",
       filtered("<feGaussianBlur in='SourceAlpha' stdDeviation='2'/><feOffset dx='2' dy='2'/>"
                "<feMerge><feMergeNode/><feMergeNode in='SourceGraphic'/></feMerge>"),
       Verdict::kOk},
      {"ordinary turbulence, morphology and convolution",
       filtered("<feTurbulence baseFrequency='0.05' numOctaves='4'/><feMorphology radius='2'/>"
                "<feConvolveMatrix order='3' kernelMatrix='0 1 0 1 1 1 0 1 0'/>"),
       Verdict::kOk},
  };
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_EQ(Render(folder, Document(c.body), picture), c.verdict) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Dash patterns: cairo keeps every dash of a stroke, so their number is bounded.

TEST(SvgDashes, DashPatternsOnHugeShapesAreRefusedAndOrdinaryOnesDrawn) {
  const fs::path folder = ScratchDir() / "dashes";
  fs::create_directories(folder);
  // The number of dashes is the length of the outline divided by the dash. The first circle is
  // about 63 million units round, so dashes of 0.1 make some 630 million pieces. With pathLength
  // the small circle counts as a billion units, though it measures about 251. A negative value
  // makes the whole list invalid, so the last circle is stroked solid and has no dashes to count.
  const struct {
    const char* what;
    std::string body;
    Verdict verdict;
  } cases[] = {
      {"circle of ten million units dashed every tenth",
       "<circle cx='50' cy='50' r='10000000' fill='none' stroke='red' stroke-dasharray='0.1'/>", Verdict::kBroken},
      {"dashes inherited from a style sheet by a long path",
       "<style>g { stroke-dasharray: 0.5 0.5 }</style><g stroke='red'><path d='M0 0L5000000 0L0 5000000z'/></g>",
       Verdict::kBroken},
      {"a huge dashed circle after a comment",
       "<!-- a comment --><circle cx='50' cy='50' r='10000000' fill='none' stroke='red' stroke-dasharray='0.1'/>",
       Verdict::kBroken},
      {"a small circle measured as a billion units long",
       "<circle cx='50' cy='50' r='40' stroke='red' pathLength='1e9' stroke-dasharray='1'/>", Verdict::kBroken},
      {"an ordinary dashed circle",
       "<circle cx='50' cy='50' r='40' fill='none' stroke='red' stroke-width='4' stroke-dasharray='4 2'/>",
       Verdict::kOk},
      {"an invalid dash list draws solid",
       "<circle cx='50' cy='50' r='10000000' stroke='red' stroke-dasharray='-1 0.1'/>", Verdict::kOk},
  };
  // The verdict is compared per case because the table mixes both outcomes; the refused shapes and
  // the drawn ones go through the same path.
  for (const auto& c : cases) {
    Picture picture;
    EXPECT_EQ(Render(folder, Document(c.body), picture), c.verdict) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Entities are expanded before librsvg sees the document: it gets no declaration to keep.

TEST(SvgEntities, DeclaredEntitiesAreExpandedAndUnusedLargeOnesCostNothing) {
  const fs::path folder = ScratchDir() / "entities";
  fs::create_directories(folder);
  // libxml2 would keep this value and librsvg never free it: LeakSanitizer sees it if it does.
  const std::string unused = "<!DOCTYPE svg [<!ENTITY big \"" + std::string(2 << 20, 'x') + "\">]>";
  Picture picture;
  // The entity of two mebibytes is declared but never used, and the document still has to draw.
  // The verdict says nothing about memory: a value left behind is reported only when the test
  // program runs under LeakSanitizer.
  EXPECT_EQ(Render(folder, Document("<rect width='100' height='100' fill='red'/>", unused), picture), Verdict::kOk);

  // The way drawing programs name their namespaces and styles.
  const std::string prolog =
      "<!DOCTYPE svg [<!ENTITY ns_svg \"http://www.w3.org/2000/svg\"><!ENTITY fill \"fill='#0000ff'\">]>";
  // The root is written out here because its namespace comes from an entity, which Document would
  // have replaced by its own. The entity fill stands for a whole attribute inside a tag, where XML
  // allows no reference, so the rectangle turns blue only if the text is expanded before it is
  // parsed.
  const std::string document =
      prolog + "<svg xmlns='&ns_svg;' width='10' height='10'><rect width='10' height='10' &fill;/></svg>";
  ASSERT_EQ(Render(folder, document, picture), Verdict::kOk);
  // Byte 0 of a pixel is blue and byte 2 is red. Were the entity dropped, the rectangle would have
  // the default black fill and the blue byte would be 0.
  EXPECT_EQ(picture.Row(5)[0], 255);  // blue
  EXPECT_EQ(picture.Row(5)[2], 0);
}

}  // namespace
}  // namespace gp
