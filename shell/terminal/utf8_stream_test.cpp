/*
 * Checks the streaming decoder by replaying reads the way a terminal reader would. Each read is
 * appended to a pending buffer and the decodable front is taken; whatever is still held when the
 * stream ends is decoded lossily. Table cases fix the events for known splits and invalid bytes. A
 * randomized test checks that no split of a byte string changes the joined text, and two small
 * tests check what stays pending and how a byte limit treats a character it cuts.
 */
#include "shell/terminal/utf8_stream.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zelvo::terminal {
namespace {

// The replacement character's bytes, expected once for each invalid or truncated sequence.
const std::string kReplacement = "\xEF\xBF\xBD";

// What the reader sends for a sequence of reads: one text per read that
// decoded to something, then the lossy rest when the stream ends.
std::vector<std::string> events_for_reads(const std::vector<std::string>& reads) {
  std::vector<std::string> events;
  std::string pending;
  for (const auto& chunk : reads) {
    pending += chunk;
    std::string text = take_decodable_utf8(pending);
    // A read that only adds to a held tail yields no event, so a character split over four reads
    // gives one event, not four.
    if (!text.empty()) events.push_back(text);
  }
  // This is the end of the stream: for the single read "ok" plus a two-byte tail, the take gives
  // "ok" and the held tail becomes one replacement here.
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
  // Each case lists the reads and the expected events. Invalid bytes such as the overlong and
  // surrogate cases give one replacement per byte, while a truncated start of a character gives
  // one replacement for all its bytes.
  const StreamCase cases[] = {
      {"plain text", {"hello", " world"}, {"hello", " world"}},
      {"three bytes split 1 + 2", {"\xE4", "\xB8\xAD"}, {zhong}},
      {"three bytes split 2 + 1 after text", {"a\xE4\xB8", "\xAD b"}, {"a", zhong + " b"}},
      {"two bytes split 1 + 1", {"w\xC3", "\xB6rter"}, {"w", "\xC3\xB6rter"}},
      {"mixed scripts in one read", {"\xC3\xB6 \xE2\x9C\x93 \xE0\xA4\x95 \xEF\xBF\xBD"}, {"\xC3\xB6 \xE2\x9C\x93 \xE0\xA4\x95 \xEF\xBF\xBD"}},
      {"two-byte lead before ASCII", {"\xC3" "A"}, {kReplacement + "A"}},
      {"three-byte lead with a bad last byte", {"\xE1\x80" "A"}, {kReplacement + "A"}},
      {"overlong three-byte form", {"\xE0\x80\x80"}, {kReplacement + kReplacement + kReplacement}},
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

// Where a read happens to end must never change the text: every split of a
// byte string decodes to what the whole string decodes to at once.
TEST(Utf8Stream, SplittingReadsNeverChangesTheText) {
  const std::string alphabet = std::string("a\x80\xBF\xC0\xC3\xDF\xE0\xE4\xED\xEF\xF0\xF4\xF5\xFF\x9F\xA0\xB8", 17);
  // A fixed seed keeps the samples the same on every run.
  std::mt19937 random(20261213);
  for (int sample = 0; sample < 3000; ++sample) {
    std::string bytes;
    const std::size_t length = random() % 10;
    for (std::size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    const std::string whole = decode_utf8_lossy(bytes);
    // Every pair of cut points is tried, empty pieces included, so a sample of n bytes is tried in
    // (n+1)(n+2)/2 splits, which is 55 for the longest samples of 9 bytes.
    for (std::size_t first = 0; first <= bytes.size(); ++first) {
      for (std::size_t second = first; second <= bytes.size(); ++second) {
        std::string joined;
        for (const auto& event : events_for_reads({bytes.substr(0, first), bytes.substr(first, second - first),
                                                   bytes.substr(second)})) {
          joined += event;
        }
        ASSERT_EQ(joined, whole) << testing::PrintToString(bytes) << " split at " << first << ", " << second;
      }
    }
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

// A limit inside a character leaves it whole for the next take; only the start
// of one character is incomplete, invalid bytes are not.
TEST(Utf8Stream, ALimitNeverCutsACharacter) {
  std::string pending = "ab\xE4\xB8\xAD" "cd";
  // The three-byte character starts at byte 2 and ends past the limit of 3, so only "ab" comes
  // out; the next limit of 3 covers the character exactly.
  EXPECT_EQ(take_decodable_utf8(pending, 3), "ab");
  EXPECT_EQ(take_decodable_utf8(pending, 3), "\xE4\xB8\xAD");
  EXPECT_EQ(take_decodable_utf8(pending, 10), "cd");

  EXPECT_TRUE(is_incomplete_utf8("\xE4\xB8"));
  EXPECT_FALSE(is_incomplete_utf8("\xE4\xB8\xAD"));
  EXPECT_FALSE(is_incomplete_utf8("\xE4" "A"));
  EXPECT_FALSE(is_incomplete_utf8(""));
}

}  // namespace
}  // namespace zelvo::terminal
