/*
 * Checks that drawing an SVG document in several parts gives the same picture as drawing it whole,
 * and that documents whose parts would affect each other are not split. Some tests ask
 * SplitSvgForThreads directly for its parts or its reason for refusing; others render a file
 * through two providers, one that splits wherever it may and one that never does, and compare
 * verdicts and pixels. Input comes from the sample files, from a generated dense drawing and from
 * damaged copies of that drawing. The random generators have fixed seeds, so a failing round can
 * be run again.
 */
#include "providers/svg/SvgParallel.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <random>

#include "base/UniqueFd.h"
#include "tests/support/TestData.h"

namespace gp {
namespace {

namespace fs = std::filesystem;
using test::TestData;
using test::WriteScratchFile;

// Splits every document that the rules allow, however small, into up to three parts.
constexpr SvgSplitLimits kAlwaysSplit{0, 3};
// Either value would do alone: no document reaches the largest size_t, and a single part is the
// whole document.
constexpr SvgSplitLimits kNeverSplit{std::numeric_limits<std::size_t>::max(), 1};

// The span only points into the string and owns nothing, so the string has to outlive its use. A
// temporary lasts until the end of the full expression, which is enough where the splitter is
// called on it in the same statement.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A file that cannot be opened reads as an empty string, with no error reported.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Follows the steps of a real caller: open the file, read its head, ask the provider whether the
// format is its own, and only then render. A file that cannot be opened counts as kBroken, one the
// provider does not recognise as kNotMine, and in both cases out is left untouched.
Verdict RenderWith(const ThumbnailProvider& provider, const fs::path& path, Box box, Picture& out) {
  // The descriptor is declared before the SourceFile that is given its number, so it is destroyed
  // after it and stays open throughout the render.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Verdict::kBroken;
  std::vector<std::uint8_t> head(SourceFile::kHeadBytes);
  // pread takes its offset as an argument and leaves the descriptor's own position at the start,
  // so a later sequential read still sees the file from its first byte.
  const ssize_t got = ::pread(fd.get(), head.data(), head.size(), 0);
  // The head is cut to what was really read, so the provider does not see zero bytes of padding
  // after a short file. An error gives -1 and so an empty head.
  head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  if (!provider.Recognizes(head)) return Verdict::kNotMine;
  const SourceFile file(path.string(), fd.get(), fs::file_size(path), std::move(head));
  return provider.Render(file, box, out);
}

// Differences of the premultiplied channels, in 1/255: what shows over any background. Straight
// colour under a nearly transparent pixel is amplified by the division and shows nothing.
struct Difference {
  double mean = 0;
  // The largest single channel difference. It catches a small spot that is plainly wrong, which
  // the mean over a whole picture would hide.
  double max = 0;
};
// Both pictures must have the same size, because b is indexed by the length of a;
// ExpectSameBothWays asserts that first. As an example, red 200 against red 100, both at alpha 2,
// gives (400 - 200) / 255, about 0.8, where the plain bytes differ by 100.
Difference Compare(const Picture& a, const Picture& b) {
  Difference difference;
  double sum = 0;
  for (std::size_t i = 0; i < a.bgra.size(); i += 4) {
    for (std::size_t c = 0; c < 4; ++c) {
      // Alpha is weighted with 255, which the division below cancels, so it is compared as it
      // stands; a colour channel is weighted with the alpha of its own pixel in its own picture.
      const double weightA = c == 3 ? 255.0 : a.bgra[i + 3];
      const double weightB = c == 3 ? 255.0 : b.bgra[i + 3];
      const double delta = std::abs(a.bgra[i + c] * weightA - b.bgra[i + c] * weightB) / 255.0;
      sum += delta;
      difference.max = std::max(difference.max, delta);
    }
  }
  // An empty picture would divide by zero, so its mean is set to 0.
  difference.mean = a.bgra.empty() ? 0 : sum / static_cast<double>(a.bgra.size());
  return difference;
}

// Draws the file split and whole; the split drawing must match the whole one.
void ExpectSameBothWays(const fs::path& path, Box box) {
  // Both providers are made once and reused, as the function runs for every sample file and for
  // many damaged ones.
  static const std::unique_ptr<ThumbnailProvider> split = MakeSvgProvider(kAlwaysSplit);
  static const std::unique_ptr<ThumbnailProvider> whole = MakeSvgProvider(kNeverSplit);
  Picture splitPicture;
  Picture wholePicture;
  const Verdict splitVerdict = RenderWith(*split, path, box, splitPicture);
  // The verdicts have to agree even when the document is not drawn. An ASSERT only leaves this
  // function, which is why it returns void, and the calling test goes on with its next file.
  ASSERT_EQ(splitVerdict, RenderWith(*whole, path, box, wholePicture)) << path;
  // Without kOk there is no picture to compare, and agreeing on the failure is all that is asked.
  if (splitVerdict != Verdict::kOk) return;
  ASSERT_EQ(splitPicture.width, wholePicture.width) << path;
  ASSERT_EQ(splitPicture.height, wholePicture.height) << path;
  const Difference difference = Compare(splitPicture, wholePicture);
  // Exact equality is not asked for. On average a channel may be off by one step of 255, and no
  // single one by more than four.
  EXPECT_LE(difference.mean, 1.0) << path;
  EXPECT_LE(difference.max, 4.0) << path;
}

// Many overlapping translucent shapes over shared gradients, a clip and a symbol in the
// definitions, as drawings exported from editors look.
std::string DenseDocument(int shapes) {
  // The generator always starts from the same seed, so one build gives the same document for the
  // same number of shapes on every run, and a smaller count gives its first shapes.
  std::mt19937 random(11);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution(low, high)(random); };
  std::string out =
      "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='640' "
      "height='480' viewBox='0 0 640 480'><defs>"
      "<linearGradient id='g0'><stop offset='0' stop-color='#c04020'/><stop offset='1' stop-color='#2040c0' "
      "stop-opacity='0.5'/></linearGradient>"
      "<radialGradient id='g1'><stop offset='0' stop-color='#ffe080'/><stop offset='1' stop-color='#208040' "
      "stop-opacity='0'/></radialGradient>"
      "<clipPath id='c'><circle cx='320' cy='240' r='200'/></clipPath>"
      "<symbol id='star' viewBox='0 0 10 10'><path d='M5 0 L6 4 L10 5 L6 6 L5 10 L4 6 L0 5 L4 4 Z'/></symbol>"
      "</defs>";
  for (int i = 0; i < shapes; ++i) {
    const double x = uniform(0, 640);
    const double y = uniform(0, 480);
    // snprintf never writes past the buffer, but a shape longer than 319 characters would be cut
    // and leave the document malformed. Adding attributes below may call for a larger buffer.
    char shape[320];
    // The shapes take turns in fours, so each kind is spread over the whole document and every
    // part of a split drawing gets a mixture that leans on the shared definitions.
    switch (i % 4) {
      case 0:
        std::snprintf(shape, sizeof shape, "<circle cx='%.1f' cy='%.1f' r='%.1f' fill='url(#g%d)' opacity='0.7'/>", x,
                      y, uniform(3, 40), i % 2);
        break;
      case 1:
        std::snprintf(shape, sizeof shape,
                      "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='#%06x' fill-opacity='0.6' "
                      "transform='rotate(%d %.1f %.1f)' clip-path='url(#c)'/>",
                      x, y, uniform(4, 60), uniform(4, 60), static_cast<unsigned>(random() & 0xFFFFFF), i % 90, x, y);
        break;
      case 2:
        // The star lives in the definitions, so a part that holds this element can draw it only if
        // it carries the definitions too.
        std::snprintf(shape, sizeof shape,
                      "<use xlink:href='#star' x='%.1f' y='%.1f' width='16' height='16' fill='red'/>", x, y);
        break;
      default:
        std::snprintf(shape, sizeof shape,
                      "<g opacity='0.8'><path d='M%.1f %.1f q30 -40 60 0 t60 0' stroke='#333' stroke-width='2' "
                      "fill='none'/></g>",
                      x, y);
    }
    out += shape;
  }
  return out + "</svg>";
}

// The splitter is called on its own first, only to count its answers; the comparison then runs for
// every file, split or not. A map entry starts at zero, so a reason never met simply counts as
// none.
TEST(SvgParallel, EveryTestFileDrawsTheSameSplitOrIsDrawnWhole) {
  std::map<SvgSplitRefusal, int> refusals;
  for (const auto& entry : fs::recursive_directory_iterator(TestData("svg"))) {
    if (entry.path().extension() != ".svg") continue;
    refusals[SplitSvgForThreads(Bytes(ReadFile(entry.path())), kAlwaysSplit).refusal]++;
    ExpectSameBothWays(entry.path(), {256, 256});
  }
  // The sample files hold split documents as well as refused ones, or the test proves nothing.
  EXPECT_GT(refusals[SvgSplitRefusal::kNone], 10);
}

// This test uses the default limits and not the ones that always split, so it also checks that a
// drawing of 1200 shapes is large enough to be split into as many parts as they allow.
TEST(SvgParallel, ALargeDrawingIsSplitAndDrawsTheSame) {
  const std::string document = DenseDocument(1200);
  const SvgSplit split = SplitSvgForThreads(Bytes(document));
  ASSERT_EQ(split.refusal, SvgSplitRefusal::kNone);
  EXPECT_EQ(split.parts.size(), SvgSplitLimits{}.maxParts);
  // Every part has to be a drawing in its own right, so the shared definitions must be repeated in
  // each of them.
  for (const std::string& part : split.parts) EXPECT_NE(part.find("<symbol id='star'"), std::string::npos);
  ExpectSameBothWays(WriteScratchFile("dense.svg", document), {256, 256});
}

TEST(SvgParallel, ThePartsStayInDocumentOrder) {
  // Opaque squares stacked exactly: only the last one may show.
  std::string document = "<svg xmlns='http://www.w3.org/2000/svg' width='64' height='64'>";
  // Thirty squares cover the same area, 29 red and the last one green. Putting the parts together
  // in any other order would leave a red square on top.
  for (int i = 0; i < 30; ++i) {
    document += "<rect width='64' height='64' fill='#" + std::string(i == 29 ? "00ff00" : "ff0000") + "'/>";
  }
  document += "</svg>";
  const fs::path path = WriteScratchFile("stack.svg", document);
  const std::unique_ptr<ThumbnailProvider> split = MakeSvgProvider(kAlwaysSplit);
  Picture picture;
  ASSERT_EQ(RenderWith(*split, path, {64, 64}, picture), Verdict::kOk);
  // Byte 4 * 32 is where pixel 32 of the row begins; the channels follow as blue, green, red,
  // alpha, so +1 is green and +2 is red.
  EXPECT_EQ(picture.Row(32)[4 * 32 + 1], 255);  // green
  EXPECT_EQ(picture.Row(32)[4 * 32 + 2], 0);    // no red
}

// What the splitter must leave whole: each construct whose parts would see each other.
TEST(SvgParallel, DocumentsWhosePartsInteractAreDrawnWhole) {
  // Two drawn elements are the least that can be divided. The rectangle has the id a, so that a
  // case can refer to a drawn element by adding only the use.
  const std::string shapes = "<rect id='a' width='5' height='5'/><circle cx='9' cy='9' r='3'/>";
  const auto svg = [](const std::string& attributes, const std::string& body) {
    return "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' " + attributes + ">" +
           body + "</svg>";
  };
  // A fixed size keeps the extent independent of the content, so that a case built on it is judged
  // by the construct it adds and not by kSizeFromContent.
  const std::string sized = "width='20' height='20'";
  // The kNone cases matter as much as the refusals, since a splitter that refused everything would
  // pass the rest. They show that a use is allowed when its target lies in the definitions, and
  // that a relative size is allowed when there is a viewBox. The definitions case sets 40000
  // spaces against two short shapes, all of which each part would have to repeat.
  const struct {
    const char* what;
    std::string document;
    SvgSplitRefusal expected;
  } cases[] = {
      {"two plain shapes", svg(sized, shapes), SvgSplitRefusal::kNone},
      {"a symbol used from the definitions",
       svg(sized, "<defs><symbol id='s'><rect width='2' height='2'/></symbol></defs><use xlink:href='#s'/>" + shapes),
       SvgSplitRefusal::kNone},
      {"a viewBox and a relative size", svg("width='100%' viewBox='0 0 20 20'", shapes), SvgSplitRefusal::kNone},
      {"opacity on the root", svg(sized + " opacity='0.5'", shapes), SvgSplitRefusal::kRootEffect},
      {"a filter on the root", svg(sized + " filter='url(#f)'", shapes), SvgSplitRefusal::kRootEffect},
      {"a style on the root", svg(sized + " style='fill:red'", shapes), SvgSplitRefusal::kRootEffect},
      {"no size and no viewBox", svg("", shapes), SvgSplitRefusal::kSizeFromContent},
      {"a relative size without a viewBox", svg("width='50%' height='20'", shapes), SvgSplitRefusal::kSizeFromContent},
      {"use of a drawn element", svg(sized, shapes + "<use xlink:href='#a' x='4'/>"), SvgSplitRefusal::kDrawnReference},
      {"use of an element inside a drawn group",
       svg(sized, "<g><rect id='in' width='2' height='2'/></g><use href='#in'/>"), SvgSplitRefusal::kDrawnReference},
      {"a pattern in a drawn group used as paint",
       svg(sized, "<g><pattern id='p' width='2' height='2'/></g><rect width='4' height='4' fill='url(#p)'/>"),
       SvgSplitRefusal::kDrawnReference},
      {"text", svg(sized, shapes + "<text x='1' y='9'>Hi</text>"), SvgSplitRefusal::kText},
      {"text deep in a group", svg(sized, shapes + "<g><g><tspan>x</tspan></g></g>"), SvgSplitRefusal::kText},
      {"a style sheet", svg(sized, "<style>rect{fill:red}</style>" + shapes), SvgSplitRefusal::kStyleSheet},
      {"a linked style sheet", "<?xml-stylesheet href='a.css'?>" + svg(sized, shapes), SvgSplitRefusal::kStyleSheet},
      {"a blend mode", svg(sized, shapes + "<rect width='3' height='3' style='mix-blend-mode:multiply'/>"),
       SvgSplitRefusal::kBlending},
      {"isolation", svg(sized, "<g isolation='isolate'>" + shapes + "</g><rect width='1' height='1'/>"),
       SvgSplitRefusal::kBlending},
      {"an internal DTD subset", "<!DOCTYPE svg [<!ENTITY r \"<rect width='1' height='1'/>\">]>" + svg(sized, shapes),
       SvgSplitRefusal::kEntities},
      {"an entity without a definition", svg(sized, shapes + "<g>&shape;</g>"), SvgSplitRefusal::kEntities},
      {"an unclosed element", "<svg xmlns='http://www.w3.org/2000/svg' " + sized + "><g>" + shapes + "</svg>",
       SvgSplitRefusal::kMalformed},
      {"an attribute without quotes", svg(sized, "<rect width=5/>" + shapes), SvgSplitRefusal::kMalformed},
      {"content after the root", svg(sized, shapes) + "<rect/>", SvgSplitRefusal::kMalformed},
      {"one drawn child", svg(sized, "<g>" + shapes + "</g>"), SvgSplitRefusal::kSmall},
      {"definitions far larger than the drawing",
       svg(sized, "<defs><pattern id='p'>" + std::string(40000, ' ') + "</pattern></defs>" + shapes),
       SvgSplitRefusal::kMostlyShared},
      {"a reference spelt with spaces", svg(sized, shapes + "<use href=' #a '/>"), SvgSplitRefusal::kDrawnReference},
  };
  for (const auto& c : cases) {
    // With no minimum size in force, kSmall can come only from the lack of children to divide, as
    // in the case with a single group.
    EXPECT_EQ(SplitSvgForThreads(Bytes(c.document), kAlwaysSplit).refusal, c.expected) << c.what;
  }
}

// Every file is untrusted: cut and damaged documents are refused or split, never misread into
// parts that run past the text. ASan watches the scanning.
TEST(SvgParallel, DamagedDocumentsAreRefusedOrSplitWithinTheirBytes) {
  const std::string original = DenseDocument(300);
  std::mt19937 random(5);
  for (int round = 0; round < 400; ++round) {
    // Each round starts again from the intact text, so damage does not pile up and a round fails
    // on its own changes only.
    std::string damaged = original;
    if (round % 2 == 0) damaged.resize(random() % damaged.size());  // cut short
    // One to seven bytes are overwritten, depending on the round, with characters that mean
    // something to an XML scanner.
    for (int i = 0; i < 1 + round % 7; ++i) {
      // The text has a zero byte in its middle, and sizeof counts it where strlen would stop.
      // Subtracting one leaves out only the terminator.
      const char garbage[] = "<>/=\"'&;![]-? \0x#";
      damaged[random() % damaged.size()] = garbage[random() % (sizeof garbage - 1)];
    }
    const SvgSplit split = SplitSvgForThreads(Bytes(damaged), kAlwaysSplit);
    // A part consists of the shared pieces and a share of the children, so it can never be longer
    // than the document it came from.
    for (const std::string& part : split.parts) EXPECT_LE(part.size(), damaged.size()) << round;
    // A damaged document drawn in parts gets the verdict it gets whole: parts that happen to be
    // well-formed must not turn a broken file into a thumbnail.
    if (round % 10 == 0) ExpectSameBothWays(WriteScratchFile("damaged.svg", damaged), {128, 128});
  }
}

// Forty shapes stay below the default limit for splitting, while the 1200 of the test above exceed
// it.
TEST(SvgParallel, SmallDocumentsStayOnOneThread) {
  EXPECT_EQ(SplitSvgForThreads(Bytes(DenseDocument(40))).refusal, SvgSplitRefusal::kSmall);
}

}  // namespace
}  // namespace gp
