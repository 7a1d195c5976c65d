#include "shell/terminal/utf8_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::terminal {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

// What the reader sends for a sequence of reads: one text per read that
// decoded to something, then the lossy rest when the stream ends.
std::vector<std::string> events_for_reads(const std::vector<std::string>& reads) {
  std::vector<std::string> events;
  std::string pending;
  for (const auto& chunk : reads) {
    pending += chunk;
    std::string text = take_decodable_utf8(pending);
    if (!text.empty()) events.push_back(text);
  }
  if (!pending.empty()) events.push_back(decode_utf8_lossy(pending));
  return events;
}

struct StreamCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> events;
};

TEST(Utf8Stream, ReadsBecomeEventsWithSplitCharactersHeldBack) {
  const std::string zhong = "\xE4\xB8\xAD";      // U+4E2D, three bytes
  const std::string grin = "\xF0\x9F\x98\x80";   // U+1F600, four bytes
  const StreamCase cases[] = {
      {"plain text", {"hello", " world"}, {"hello", " world"}},
      {"three bytes split 1 + 2", {"\xE4", "\xB8\xAD"}, {zhong}},
      {"three bytes split 2 + 1 after text", {"a\xE4\xB8", "\xAD b"}, {"a", zhong + " b"}},
      {"four bytes one at a time", {"\xF0", "\x9F", "\x98", "\x80"}, {grin}},
      {"lone 0xFF", {"\xFF"}, {kReplacement}},
      {"0xFF inside text", {"a\xFF" "b"}, {"a" + kReplacement + "b"}},
      {"lone continuation byte", {"\x80x"}, {kReplacement + "x"}},
      {"lead byte that can never start a character", {"\xF5\x80"}, {kReplacement + kReplacement}},
      {"truncated sequence is one replacement", {"\xE4\xB8" "A"}, {kReplacement + "A"}},
      {"held tail that the next read makes invalid", {"\xE4", "A"}, {kReplacement + "A"}},
      {"overlong form", {"\xC0\xAF"}, {kReplacement + kReplacement}},
      {"surrogate code point", {"\xED\xA0\x80"}, {kReplacement + kReplacement + kReplacement}},
      {"above U+10FFFF", {"\xF4\x90\x80\x80"}, {kReplacement + kReplacement + kReplacement + kReplacement}},
      {"incomplete tail at end of stream", {"ok\xE4\xB8"}, {"ok", kReplacement}},
      {"only an incomplete tail, then the end", {"\xF0\x9F"}, {kReplacement}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(events_for_reads(c.reads), c.events) << c.name;
  }
}

TEST(Utf8Stream, HeldBytesStayPendingUntilCompleted) {
  std::string pending = "ab\xE4\xB8";
  EXPECT_EQ(take_decodable_utf8(pending), "ab");
  EXPECT_EQ(pending, "\xE4\xB8");
  pending += "\xAD";
  EXPECT_EQ(take_decodable_utf8(pending), "\xE4\xB8\xAD");
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace zelvo::terminal
