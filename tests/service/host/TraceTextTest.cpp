// The trace's text from bytes nobody vouches for: only printable UTF-8 reaches the terminal.
#include "service/host/TraceText.h"

#include <gtest/gtest.h>

namespace gp::thumbhost {
namespace {

TEST(TraceText, OnlyPrintableTextIsKept) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string printed;
  };
  // Some literals are split after a hex escape because "\x9b31m" would take the digits 3 and 1
  // into the escape.
  const Case cases[] = {
      {"plain text and UTF-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc"},
      {"C0 controls and DEL", std::string("a\x1b[2Jb\rc\x7f", 9) + std::string(1, '\0'), "a?[2Jb?c??"},
      {"a tab", "a\tb", "a b"},
      {"raw CSI",
       "\x9b"
       "31m",
       "?31m"},
      {"CSI in UTF-8",
       "\xc2\x9b"
       "31m",
       "?31m"},
      {"bidirectional override and isolate",
       "\xe2\x80\xae"
       "x\xe2\x81\xa6",
       "?x?"},
      {"bidirectional marks", "\xe2\x80\x8f\xd8\x9c", "??"},
      {"line separator", "\xe2\x80\xa8", "?"},
      {"overlong slash", "\xc0\xaf", "??"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"cut sequence", "\xe2\x80", "??"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableText(c.bytes), c.printed) << c.what;
}

// Blank lines are dropped, and each remaining line gets the prefix and exactly one newline,
// whether or not the input ended with one.
TEST(TraceText, EveryLineIsAboutTheGivenFile) {
  EXPECT_EQ(TraceLinesAbout("/a.png", "one\n\ntwo"), "glimmerpane: /a.png: one\nglimmerpane: /a.png: two\n");
  EXPECT_EQ(TraceLinesAbout("/a\nb.png", "x\n"), "glimmerpane: /a?b.png: x\n") << "a name is one line too";
  EXPECT_EQ(TraceLinesAbout("/a.png", ""), "");
}

}  // namespace
}  // namespace gp::thumbhost
