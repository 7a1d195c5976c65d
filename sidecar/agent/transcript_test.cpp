/*
 * Tests the transcript round trip. Records are written with TranscriptWriter or straight into a
 * scratch file, then read back with load_transcript_messages and read_transcript_records. The
 * cases cover a missing file, garbage and torn lines, appending after a partial line, and joining
 * an assistant message's block lines while usage and error records stay hidden. They also check
 * escaping that keeps a record on one line, and a write that cannot succeed.
 */
#include "transcript.h"

#include <gtest/gtest.h>

#include <fstream>

#include "agent_test_support.h"
#include "conversation_hub.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using testing::ScratchDir;

TEST(TranscriptTest, MissingFileHasNoMessages) {
  ScratchDir scratch;
  EXPECT_EQ(load_transcript_messages(scratch.path() / "none.jsonl"), json::array());
}

TEST(TranscriptTest, TornAndInvalidLinesAreSkipped) {
  ScratchDir scratch;
  const auto file = scratch.write("t.jsonl",
                                  R"({"id":"u1","type":"user","content":"hi"})" "\n"
                                  "garbage\n"
                                  R"({"id":"a1","type":"assistant","content":[{"type":"text","text":"he)");
  // The garbage line and the unterminated assistant line both fail to parse, so only the user
  // message remains.
  const auto messages = load_transcript_messages(file);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content"], "hi");
}

TEST(TranscriptTest, AppendAfterATornLineStartsOnAFreshLine) {
  ScratchDir scratch;
  // The file ends mid-record with no newline. Without the tail check, the first append would join
  // that fragment and both lines would be unreadable.
  const auto file = scratch.write("t.jsonl", R"({"id":"u1","type":"user","content":"hi"})" "\n" R"({"id":"a1","ty)");
  TranscriptWriter writer(file);
  ASSERT_TRUE(writer.append(json{{"id", "u2"}, {"type", "user"}, {"content", "again"}}));
  ASSERT_TRUE(writer.append(json{{"id", "u3"}, {"type", "user"}, {"content", "and again"}}));
  const auto messages = load_transcript_messages(file);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["content"], "again");
  EXPECT_EQ(messages[2]["content"], "and again");
}

TEST(TranscriptTest, AssistantBlocksOfOneMessageAreJoinedAndBookkeepingIsHidden) {
  ScratchDir scratch;
  // The nested folder does not exist yet, so the first append must create it.
  TranscriptWriter writer(scratch.path() / "nested" / "t.jsonl");
  const std::vector<json> records{
      {{"id", "u1"}, {"type", "user"}, {"content", "q"}},
      {{"id", "a1"}, {"type", "assistant"}, {"content", {{{"type", "thinking"}, {"thinking", "t"}}}}, {"model", "m"}},
      {{"id", "a1"}, {"type", "assistant"}, {"content", {{{"type", "text"}, {"text", "x"}}}}, {"model", "m"}},
      {{"type", "usage"}, {"usage", {{"input_tokens", 1}, {"output_tokens", 2}}}},
      {{"id", "a2"}, {"type", "assistant"}, {"content", {{{"type", "text"}, {"text", "y"}}}}, {"model", "m"}},
      {{"type", "error"}, {"code", "CLI_ERROR"}, {"message", "boom"}},
  };
  for (const auto& record : records) ASSERT_TRUE(writer.append(record));

  const auto messages = load_transcript_messages(writer.path());
  // The two a1 lines become one message, giving three. The usage and error lines are still stored
  // records, as the final raw count of six shows.
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[1]["content"], (json{{{"type", "thinking"}, {"thinking", "t"}}, {{"type", "text"}, {"text", "x"}}}));
  EXPECT_EQ(messages[2]["id"], "a2");
  EXPECT_EQ(read_transcript_records(writer.path()).size(), records.size());
}

TEST(TranscriptTest, TextWithNewlinesAndInvalidUtf8StaysOneLine) {
  ScratchDir scratch;
  TranscriptWriter writer(scratch.path() / "t.jsonl");
  // The \xff byte is not valid UTF-8 and comes back replaced, so only the first 17 characters are
  // compared.
  ASSERT_TRUE(writer.append(json{{"id", "u1"}, {"type", "user"}, {"content", "line one\nline two \xff"}}));
  std::ifstream in(writer.path());
  std::string first;
  std::string second;
  std::getline(in, first);
  EXPECT_FALSE(std::getline(in, second));
  const auto messages = load_transcript_messages(writer.path());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["content"].get<std::string>().substr(0, 17), "line one\nline two");
}

TEST(TranscriptTest, UnwritablePathReportsFailure) {
  ScratchDir scratch;
  // A plain file where the parent folder should be makes both folder creation and the open fail.
  scratch.write("blocker", "a file where a folder should be");
  TranscriptWriter writer(scratch.path() / "blocker" / "t.jsonl");
  EXPECT_FALSE(writer.append(json{{"type", "user"}, {"content", "lost?"}}));
}

}  // namespace
}  // namespace vesper::agent
