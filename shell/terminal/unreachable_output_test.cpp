/*
 * Table-driven tests for cutting unreachable spans, for the plain-line preview and its line
 * counting, and for OutputModes' mode tracking. Each case carries a name that is streamed into its
 * failure message. The span cases check the text after the cut and replay, not the offsets.
 */
#include "shell/terminal/unreachable_output.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zelvo::terminal {
namespace {

std::string lines(int from, int to) {
  std::string text;
  // lines(1, 3) is "1\r\n2\r\n3\r\n".
  for (int n = from; n <= to; ++n) text += std::to_string(n) + "\r\n";
  return text;
}

// What is left of `text` once the span found for `keep` lines is cut out and replaced.
std::string after_cut(const std::string& text, std::size_t keep) {
  // A minimum of 1 byte lets any non-empty span be cut. With no span the text comes back
  // unchanged, so an expected value equal to the input means "no cut".
  auto span = find_unreachable_span(text, keep, 1);
  if (!span) return text;
  return text.substr(0, span->start) + span->replay + text.substr(span->end);
}

TEST(UnreachableSpanTest, CutsWhatTheKeptLinesPushOutOfReach) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t keep;
    std::string expected;  // the text after the cut
  };
  const std::string esc = "\x1b";
  const std::vector<Case> cases = {
      {"plain lines: from the first line ending to the kept lines", "pro" + lines(1, 10), 3, "pro1\r\n8\r\n9\r\n10\r\n"},
      {"a partial last line is not a kept line", lines(1, 6) + "7", 3, "1\r\n4\r\n5\r\n6\r\n7"},
      {"colour changes in the cut are replayed in order",
       "a\r\n" + esc + "[31mred\r\n" + esc + "[1;4mbold\r\n" + esc + "[0m" + lines(1, 2), 2,
       "a\r\n" + esc + "[31m" + esc + "[1;4m" + esc + "[0m" + lines(1, 2)},
      {"a cursor move or erase bounds the cut: it starts after the next line ending",
       lines(1, 3) + esc + "[2Jx\r\n" + lines(4, 9), 2, lines(1, 3) + esc + "[2Jx\r\n8\r\n9\r\n"},
      {"a C1 control (two bytes in UTF-8) bounds it too", lines(1, 3) + "\xc2\x9b" + "2J\r\n" + lines(4, 9), 2,
       lines(1, 3) + "\xc2\x9b" + "2J\r\n8\r\n9\r\n"},
      {"other characters of two bytes are text", "x\r\n\xc3\xa9\xc2\xa0\r\n" + lines(1, 3), 2, "x\r\n2\r\n3\r\n"},
      {"bare line feeds are not line endings", "a\nb\nc\r\n" + lines(1, 2), 2, "a\nb\nc\r\n" + lines(1, 2)},
      {"too few lines after it: nothing", lines(1, 3), 3, lines(1, 3)},
      {"a bell is a control", lines(1, 2) + "\a" + lines(3, 8), 2, lines(1, 2) + "\a3\r\n7\r\n8\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(after_cut(c.text, c.keep), c.expected) << c.name;
}

TEST(UnreachableSpanTest, NothingWhenNotAskedOrTooShort) {
  const std::string text = lines(1, 100);
  // A keep_lines of 0 returns nullopt before any scan.
  EXPECT_FALSE(find_unreachable_span(text, 0, 1)) << "no lines to keep: never drop";
  // The span always leaves out the first line, so it can never reach the whole text's size.
  EXPECT_FALSE(find_unreachable_span(text, 50, text.size())) << "shorter than asked for";
  EXPECT_TRUE(find_unreachable_span(text, 50, 100));
}

TEST(UnreachableSpanTest, APreviewIsTheLastPlainLinesWithoutColourChanges) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t lines;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"the last complete lines", lines(1, 9) + "10", 3, "7\r\n8\r\n9\r\n"},
      {"colour changes are left out", "a\r\n\x1b[31mred\x1b[0m\r\nb\r\n", 2, "red\r\nb\r\n"},
      {"a control among them: none", "a\r\n\x1b[2Jx\r\nb\r\n", 2, std::nullopt},
      {"a control before them does not matter", "\x1b[2Ja\r\nx\r\nb\r\n", 2, "x\r\nb\r\n"},
      {"a C1 control among them: none", "a\r\n\xc2\x9b" "2Jx\r\nb\r\n", 2, std::nullopt},
      {"too few lines: none", lines(1, 2), 2, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(plain_last_lines(c.text, c.lines), c.expected) << c.name;
  // The last two lines, "4" and "5", begin right after "3\r\n", at byte 9.
  EXPECT_EQ(start_of_last_lines(lines(1, 5), 2), lines(1, 3).size());
  // Two endings are not enough: start_of_last_lines needs one more ending than `lines`, the one
  // before the kept lines.
  EXPECT_EQ(start_of_last_lines(lines(1, 2), 2), std::nullopt);
}

TEST(OutputModesTest, PlainLinesAreDroppableOnlyOnTheNormalScreenOutsideAnySequence) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // fed one after the other
    bool droppable;
  };
  // "split across reads" shows that parser state carries over between feed calls. In "a cancelled
  // sequence" the CAN byte returns to ground, so "49h" is plain text.
  const std::vector<Case> cases = {
      {"fresh", {}, true},
      {"text and colours", {"abc\x1b[31mx\x1b[0m\r\n"}, true},
      {"alternate screen", {"\x1b[?1049h"}, false},
      {"alternate screen among other modes", {"\x1b[?25;1049h"}, false},
      {"and back", {"\x1b[?1049h", "vim\x1b[?1049l"}, true},
      {"the older alternate screens", {"\x1b[?47h"}, false},
      {"split across reads", {"\x1b[?10", "49h"}, false},
      {"C1 introducer in UTF-8", {"\xc2\x9b?1049h"}, false},
      {"scroll region", {"\x1b[1;20r"}, false},
      {"scroll region reset", {"\x1b[1;20r", "\x1b[r"}, true},
      {"soft reset ends the region", {"\x1b[1;20r", "\x1b[!p"}, true},
      {"full reset", {"\x1b[?1049h\x1b[2;9r", "\x1b" "c"}, true},
      {"inside an escape sequence", {"\x1b["}, false},
      {"inside a title string", {"\x1b]0;title\r\nstill title"}, false},
      {"title ended by BEL", {"\x1b]0;title\a"}, true},
      {"title ended by ESC \\", {"\x1b]0;title\x1b", "\\"}, true},
      {"first byte of a two-byte character", {"\xc2"}, false},
      {"a cancelled sequence", {"\x1b[?10\x18", "49h"}, true},
  };
  for (const Case& c : cases) {
    OutputModes modes;
    for (const std::string& piece : c.pieces) modes.feed(piece);
    EXPECT_EQ(modes.plain_lines_droppable(), c.droppable) << c.name;
  }
}

}  // namespace
}  // namespace zelvo::terminal
