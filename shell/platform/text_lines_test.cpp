/*
 * Table-checks decode_utf8_lossy against valid, truncated, overlong, surrogate, out-of-range and
 * stray bytes. Also checks LineSplitter's splitting and trimming, its carrying of a split
 * character across feeds, and its cut at the length limit.
 */
#include "shell/platform/text_lines.h"

#include <gtest/gtest.h>

namespace zelvo::platform {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(DecodeUtf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Replacement counts follow the one-byte rule: C0 has no length, so both of its bytes are
  // replaced; in F4 90 80 80, 90 is above 8F, so all four bytes are replaced.
  const Case cases[] = {
      {"ascii", "plain", "plain"},
      {"valid multi-byte", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone 0xFF", "a\xFF" "b", "a" + kReplacement + "b"},
      {"truncated 3-byte at end", "x\xE2\x82", "x" + kReplacement},
      {"truncated 3-byte before ascii", "\xE2\x82" "A", kReplacement + "A"},
      {"overlong 2-byte", "\xC0\xAF", kReplacement + kReplacement},
      {"surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kReplacement + kReplacement + kReplacement + kReplacement},
      {"stray continuation", "\x80" "a", kReplacement + "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.input), c.expected) << c.name;
}

TEST(LineSplitter, SplitsAtLineFeedsAndTrimsLineEnds) {
  LineSplitter splitter;
  // The CR before the line feed is removed as trailing whitespace.
  EXPECT_EQ(splitter.feed("one\r\ntw"), (std::vector<std::string>{"one"}));
  // Two line feeds in a row still produce an empty line.
  EXPECT_EQ(splitter.feed("o  \n\n"), (std::vector<std::string>{"two", ""}));
  EXPECT_EQ(splitter.feed("tail \t"), std::vector<std::string>{});
  EXPECT_EQ(splitter.finish(), (std::vector<std::string>{"tail"}));
  EXPECT_EQ(splitter.finish(), std::vector<std::string>{});
}

TEST(LineSplitter, KeepsACharacterSplitAcrossReadsWhole) {
  LineSplitter splitter;
  EXPECT_TRUE(splitter.feed("\xE2").empty());
  EXPECT_EQ(splitter.feed("\x82\xAC\n"), (std::vector<std::string>{"\xE2\x82\xAC"}));
}

TEST(LineSplitter, CutsAnEndlessLineAtTheLimit) {
  LineSplitter splitter;
  // Limit plus 5 bytes: the first kMaxLineBytes come out as one line, and the last 5 stay pending
  // until finish.
  auto lines = splitter.feed(std::string(LineSplitter::kMaxLineBytes + 5, 'x'));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].size(), LineSplitter::kMaxLineBytes);
  EXPECT_EQ(splitter.finish(), (std::vector<std::string>{"xxxxx"}));
}

}  // namespace
}  // namespace zelvo::platform
