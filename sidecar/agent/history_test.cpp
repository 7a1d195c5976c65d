/*
 * Checks build_history against hand-written transcripts, each paired with the exact message list a
 * service should receive, and checks estimate_tokens for media and long text. Small helpers build
 * records in the shape the loop stores them: a user record may hold a bare string, each assistant
 * record holds one block, and a tool result is its own user record. Every HistoryCase feeds one
 * parameterised test that compares the whole output with EXPECT_EQ, so any extra, missing or
 * reordered block fails the case.
 */
#include "history.h"

#include <gtest/gtest.h>

namespace vesper::agent {
namespace {

using nlohmann::json;

// Content may be a string or an array; convert wraps a string into one text block, which is why
// user with hello expects a single text block hello.
json user(const std::string& id, json content) { return json{{"id", id}, {"type", "user"}, {"content", std::move(content)}}; }
// Wraps a single block because the transcript stores one assistant block per line; records sharing
// an id must merge back into one message. The model key does not appear in the output.
json assistant(const std::string& id, json block) {
  return json{{"id", id}, {"type", "assistant"}, {"content", json::array({std::move(block)})}, {"model", "m"}};
}
// Serves both as an input block and as the expected block, since a non-blank text block passes
// through unchanged as type and text.
json text(const std::string& value) { return json{{"type", "text"}, {"text", value}}; }
// The object input passes through assistant_block as it is, so a call compares equal before and
// after conversion; the name matters only for equality.
json call(const std::string& id, const std::string& name = "Read") {
  return json{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", {{"file_path", "a.txt"}}}};
}
// The record id is r- plus the call id; pairing uses only tool_use_id, so these record ids never
// need to match anything.
json result(const std::string& id, json content, bool is_error = false) {
  return user("r-" + id, json::array({json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)},
                                           {"is_error", is_error}}}));
}
// The expected form of a result inside a user message; is_error is written even when false, as
// user_block always writes it.
json result_block(const std::string& id, json content, bool is_error = false) {
  return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", std::move(content)}, {"is_error", is_error}};
}
// Carries both media_type and mimeType, so expectations show that converted sources keep only
// type, media_type and data.
json base64_source(const std::string& media_type, const std::string& data) {
  return json{{"type", "base64"}, {"media_type", media_type}, {"mimeType", media_type}, {"data", data}};
}
json msg(const std::string& role, json content) { return json{{"role", role}, {"content", std::move(content)}}; }
// Marks a record as belonging to the sub-agent started by the given call id; the main scope skips
// it and that sub-agent's scope keeps only such records.
json with_parent(json record, const std::string& parent) {
  record["parentToolUseId"] = parent;
  return record;
}

// scope defaults to the main conversation with no task text; the sub-agent case passes
// HistoryScope with agent1 and find files, so its expected list opens with the task as user text.
struct HistoryCase {
  const char* name;
  std::vector<json> records;
  json expected;
  HistoryScope scope = {};
};

class HistoryTable : public ::testing::TestWithParam<HistoryCase> {};

TEST_P(HistoryTable, BuildsTheMessagesAServiceAccepts) {
  const auto& test = GetParam();
  // The case name is streamed into the failure message because the generated test names carry only
  // the index.
  EXPECT_EQ(build_history(test.records, test.scope), test.expected) << test.name;
}

// Usage and error lines are neither user nor assistant, so visible_records skips them; the first
// case expects only the hello and hi there messages around them, and the error's boom text never
// appears.
const json kUsage{{"type", "usage"}, {"usage", {{"input_tokens", 1}}}};
const json kError{{"type", "error"}, {"code", "CLI_ERROR"}, {"message", "boom"}};

// Names are case plus index, since gtest parameter names allow only letters, digits and
// underscores and the descriptions hold spaces. In the crash case t1 keeps its result, t2 gets
// kInterruptedResult with is_error true, and the later prompt again joins that same user message
// after both results. In the compaction cases the summary text comes first, the kept prompt
// current task joins it in one user message, and first and one are gone.
INSTANTIATE_TEST_SUITE_P(
    RecordKinds, HistoryTable,
    ::testing::Values(
        HistoryCase{"plain text turn, bookkeeping and unknown lines ignored",
                    {user("u1", "hello"), kUsage, kError, json{{"type", "session"}, {"id", "s"}},
                     json{{"type", "system"}, {"subtype", "memory_saved"}, {"content", "saved"}},
                     assistant("a1", text("hi there")), json("not an object")},
                    json::array({msg("user", json::array({text("hello")})), msg("assistant", json::array({text("hi there")}))})},
        HistoryCase{"attachments: image, text file, PDF, binary file",
                    {user("u1", json::array({text("look"),
                                             json{{"type", "image"}, {"source", base64_source("image/png", "iVBORw0K")}},
                                             json{{"type", "file"}, {"name", "notes.txt"}, {"source", base64_source("text/plain", "aGVsbG8=")}},
                                             json{{"type", "file"}, {"name", "design.pdf"}, {"source", base64_source("application/pdf", "JVBERg==")}},
                                             json{{"type", "file"}, {"name", "x.bin"}, {"source", base64_source("application/octet-stream", "AAEC")}}}))},
                    json::array({msg("user", json::array({text("look"),
                                                          json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw0K"}}}},
                                                          text("Attached file notes.txt:\nhello"),
                                                          json{{"type", "document"}, {"source", {{"type", "base64"}, {"media_type", "application/pdf"}, {"data", "JVBERg=="}}}},
                                                          text("[Attached file x.bin (application/octet-stream) cannot be shown as text.]")}))})},
        HistoryCase{"tool call and result paired; unsigned thinking dropped, signed kept; one message id joined",
                    {user("u1", "read it"),
                     assistant("a1", json{{"type", "thinking"}, {"thinking", "private"}}),
                     assistant("a1", json{{"type", "thinking"}, {"thinking", "signed"}, {"signature", "sig"}}),
                     assistant("a1", text("Reading.")), assistant("a1", call("t1")),
                     result("t1", "1\talpha"), assistant("a2", text("It says alpha."))},
                    json::array({msg("user", json::array({text("read it")})),
                                 msg("assistant", json::array({json{{"type", "thinking"}, {"thinking", "signed"}, {"signature", "sig"}},
                                                               text("Reading."), call("t1")})),
                                 msg("user", json::array({result_block("t1", "1\talpha")})),
                                 msg("assistant", json::array({text("It says alpha.")}))})},
        HistoryCase{"parallel calls: one assistant message with both, one user message with both results in call order",
                    {user("u1", "read both"), assistant("a1", text("Reading both.")), assistant("a1", call("t1")),
                     assistant("a1", call("t2")), result("t2", "two"), result("t1", "one"), assistant("a2", text("Done."))},
                    json::array({msg("user", json::array({text("read both")})),
                                 msg("assistant", json::array({text("Reading both."), call("t1"), call("t2")})),
                                 msg("user", json::array({result_block("t1", "one"), result_block("t2", "two")})),
                                 msg("assistant", json::array({text("Done.")}))})},
        HistoryCase{"signed and redacted thinking go back in order before the calls; white-space text is left out",
                    {user("u1", "go"),
                     assistant("a1", json{{"type", "thinking"}, {"thinking", "first"}, {"signature", "s1"}}),
                     assistant("a1", json{{"type", "redacted_thinking"}, {"data", "opaque"}}),
                     assistant("a1", text("\n\n")), assistant("a1", call("t1")), assistant("a1", call("t2")),
                     result("t1", "one"), result("t2", "two")},
                    json::array({msg("user", json::array({text("go")})),
                                 msg("assistant", json::array({json{{"type", "thinking"}, {"thinking", "first"}, {"signature", "s1"}},
                                                               json{{"type", "redacted_thinking"}, {"data", "opaque"}},
                                                               call("t1"), call("t2")})),
                                 msg("user", json::array({result_block("t1", "one"), result_block("t2", "two")}))})},
        HistoryCase{"a crash after the first of two results: the second reads interrupted, then the next prompt",
                    {user("u1", "go"), assistant("a1", call("t1")), assistant("a1", call("t2")), result("t1", "one"),
                     user("u2", "again")},
                    json::array({msg("user", json::array({text("go")})), msg("assistant", json::array({call("t1"), call("t2")})),
                                 msg("user", json::array({result_block("t1", "one"),
                                                          result_block("t2", std::string(kInterruptedResult), true),
                                                          text("again")}))})},
        HistoryCase{"answers of two messages in a row (a stopped answer, then another) join into one",
                    {user("u1", "go"), assistant("a1", text("Partly")), assistant("a2", call("t1")), result("t1", "one")},
                    json::array({msg("user", json::array({text("go")})), msg("assistant", json::array({text("Partly"), call("t1")})),
                                 msg("user", json::array({result_block("t1", "one")}))})},
        HistoryCase{"a parallel batch in the tail a compaction kept stays paired",
                    {user("u1", "first"), assistant("a1", text("one")), user("u2", "current task"), assistant("a2", call("t1")),
                     assistant("a2", call("t2")), result("t1", "x"), result("t2", "y"),
                     json{{"id", "c1"}, {"type", "user"}, {"isCompactSummary", true}, {"content", "SUMMARY"},
                          {"compactMetadata", {{"trigger", "auto"}, {"firstKeptId", "u2"}}}},
                     assistant("a3", text("continuing"))},
                    json::array({msg("user", json::array({text("SUMMARY"), text("current task")})),
                                 msg("assistant", json::array({call("t1"), call("t2")})),
                                 msg("user", json::array({result_block("t1", "x"), result_block("t2", "y")})),
                                 msg("assistant", json::array({text("continuing")}))})},
        HistoryCase{"a call cut off by a crash gets an interrupted result; a result without its call is dropped",
                    {user("u1", "go"), assistant("a1", call("t1")), result("t9", "stray"), user("u2", "again")},
                    json::array({msg("user", json::array({text("go")})), msg("assistant", json::array({call("t1")})),
                                 msg("user", json::array({result_block("t1", std::string(kInterruptedResult), true), text("again")}))})},
        HistoryCase{"sub-agent records stay out of the main conversation",
                    {user("u1", "delegate"), assistant("a1", call("agent1", "Agent")),
                     with_parent(assistant("s1", call("t2", "Glob")), "agent1"), with_parent(result("t2", "a.txt"), "agent1"),
                     result("agent1", "report")},
                    json::array({msg("user", json::array({text("delegate")})), msg("assistant", json::array({call("agent1", "Agent")})),
                                 msg("user", json::array({result_block("agent1", "report")}))})},
        HistoryCase{"a sub-agent sees its task and its own records only",
                    {user("u1", "delegate"), assistant("a1", call("agent1", "Agent")),
                     with_parent(assistant("s1", call("t2", "Glob")), "agent1"), with_parent(result("t2", "a.txt"), "agent1")},
                    json::array({msg("user", json::array({text("find files")})), msg("assistant", json::array({call("t2", "Glob")})),
                                 msg("user", json::array({result_block("t2", "a.txt")}))}),
                    HistoryScope{"agent1", "find files"}},
        HistoryCase{"nothing before the last clear",
                    {user("u1", "old"), assistant("a1", text("old answer")), json{{"type", "clear"}}, user("u2", "new")},
                    json::array({msg("user", json::array({text("new")}))})},
        HistoryCase{"a compaction summary replaces what it summarised and keeps the tail it names",
                    {user("u1", "first"), assistant("a1", text("one")), user("u2", "current task"), assistant("a2", call("t1")),
                     result("t1", "data"),
                     json{{"id", "c1"}, {"type", "user"}, {"isCompactSummary", true}, {"content", "SUMMARY"},
                          {"compactMetadata", {{"trigger", "auto"}, {"firstKeptId", "u2"}}}},
                     assistant("a3", text("continuing"))},
                    json::array({msg("user", json::array({text("SUMMARY"), text("current task")})),
                                 msg("assistant", json::array({call("t1")})),
                                 msg("user", json::array({result_block("t1", "data")})),
                                 msg("assistant", json::array({text("continuing")}))})},
        HistoryCase{"a typed command reaches the model as the prompt it stands for; a leading reply is dropped",
                    {assistant("a0", text("orphan")), json{{"id", "u1"}, {"type", "user"}, {"content", "/review"},
                                                           {"expandedPrompt", "Review the changes."}}},
                    json::array({msg("user", json::array({text("Review the changes.")}))})},
        HistoryCase{"tool result content keeps text and images only",
                    {user("u1", "shot"), assistant("a1", call("t1")),
                     result("t1", json::array({text("caption"), json{{"type", "image"}, {"source", base64_source("image/png", "AAA")}},
                                               json{{"type", "weird"}}}))},
                    json::array({msg("user", json::array({text("shot")})), msg("assistant", json::array({call("t1")})),
                                 msg("user", json::array({result_block("t1", json::array({text("caption"),
                                                                                          json{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "AAA"}}}}}))}))})}),
    [](const ::testing::TestParamInfo<HistoryCase>& param) { return "case" + std::to_string(param.index); });

// Checks that a media block's estimate is a fixed cost rather than proportional to its base64
// length.
TEST(HistoryTest, EstimatesMediaAtAFixedCostRatherThanTheirBase64Size) {
  // Counted as text, 400000 characters would be about 100000 tokens; the image branch returns 6400
  // characters instead, so the estimate is (6400+3)/4 = 1600, under 2000.
  const json big_image{{"type", "image"}, {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", std::string(400000, 'A')}}}};
  EXPECT_LT(estimate_tokens(big_image), 2000);
  // A plain string is counted in full: (40000+3)/4 = 10000 tokens, above 9000.
  EXPECT_GT(estimate_tokens(json(std::string(40000, 'x'))), 9000);
}

}  // namespace
}  // namespace vesper::agent
