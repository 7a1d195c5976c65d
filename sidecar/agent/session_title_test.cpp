/*
 * Checks derive_session_title against a table of typed first messages and their expected titles,
 * then against megabyte inputs full of tags, where a title must still come out. The table covers
 * cutting at the first sentence end, collapsing whitespace, dropping file mentions, wrapped system
 * text and complete tag pairs, keeping unmatched angle brackets, and the 50-code-point limit.
 */
#include "session_title.h"

#include <gtest/gtest.h>

namespace vesper::agent {
namespace {

TEST(SessionTitleTest, DerivesTitleFromWhatTheUserTyped) {
  // Sixty ASCII letters are ten over the limit, so the title keeps 49 of them and adds the
  // ellipsis, which is one code point but three bytes.
  const std::string long_text(60, 'a');
  // Each ideograph takes three bytes in UTF-8, so a cut at 49 code points is 49 * 3 bytes and
  // never splits a character.
  const std::string ideographs = "测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试测试";
  struct Case {
    std::string content;
    std::string title;
  };
  const Case cases[] = {
      {"Fix the bug. Then test", "Fix the bug."},
      {"  many   spaces\n\nhere  ", "many spaces here"},
      {"Version 1.2 is out", "Version 1.2 is out"},
      {"Why? Because", "Why?"},
      {"你好。世界", "你好。世界"},
      {"你好。 世界", "你好。"},
      {long_text, std::string(49, 'a') + "…"},
      {std::string(50, 'b'), std::string(50, 'b')},
      {ideographs, ideographs.substr(0, 49 * 3) + "…"},
      {"@\"/src/a.cpp\" @\"/src/b.cpp\" Review these", "Review these"},
      {"@\"/src/a.cpp\" Please analyze the attached files.", "Please analyze the attached files."},
      {"<command-name>goal</command-name><command-args>ship it</command-args>", "goal ship it"},
      {"<system-reminder>ignore</system-reminder>Real text", "Real text"},
      {"Referenced workspace context:\n@\"a.md\":\n```markdown\nx\n\ny\n```\n\nSummarise this", "Summarise this"},
      {"", ""},
      {"   ", ""},
      {"<a href=\"x\">link</a> after", "after"},
      {"<b>one</b> kept <i>two</i> too", "kept too"},
      {"<open> never closed here", "<open> never closed here"},
      {"<x>nested <x>inner</x> tail</x> end", "tail</x> end"},
      {"a < b and c > d", "a < b and c > d"},
      {"<a </a>> stays", "<a </a>> stays"},
      {"<command-name>only</command-name>", "only"},
      {"<command-name>unclosed", "<command-name>unclosed"},
  };
  for (const auto& c : cases) EXPECT_EQ(derive_session_title(c.content), c.title) << c.content;
}

// A first message of a megabyte full of tags that never close: the title must
// still come out (a backtracking matcher would not finish within the test's
// time-out) and be built from the text.
TEST(SessionTitleTest, HugeMessagesWithUnclosedTagsAreTitled) {
  std::string content = "Start here ";
  while (content.size() < 1024 * 1024) content += "<tag-" + std::to_string(content.size() % 97) + " attr ";
  // No tag ever closes, so nothing is removed and the title is the first 49 bytes of the raw text
  // plus the ellipsis.
  EXPECT_EQ(derive_session_title(content), content.substr(0, 49) + "…");

  std::string closers = "Title words ";
  while (closers.size() < 1024 * 1024) closers += "</a></b><c>";
  // Only the leading words are compared: the test asks that the title start with the text, not how
  // the repeated tags come out.
  EXPECT_EQ(derive_session_title(closers).substr(0, 12), "Title words ");
}

}  // namespace
}  // namespace vesper::agent
