// The fake service's strictness on its own: conversations a real service
// takes pass, and each kind it refuses is refused with the service's words.
#include "testing/fake_model_rules.h"

#include <gtest/gtest.h>

namespace vesper::testing::fake_wire {
namespace {

using nlohmann::json;

// Builds a message from a role and content, where content is a string or an array of blocks; the
// role is passed as written, so the chat cases can send "system".
json msg(const std::string& role, json content) { return json{{"role", role}, {"content", std::move(content)}}; }
json text(const std::string& value) { return json{{"type", "text"}, {"text", value}}; }
// A tool_use with the given id and an object input, so it passes the id and input checks and only
// where it is placed decides the outcome.
json call(const std::string& id) { return json{{"type", "tool_use"}, {"id", id}, {"name", "Read"}, {"input", {{"file_path", "a"}}}}; }
// A tool_result answering id; its string content is not inspected by the rules.
json result(const std::string& id) { return json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", "ok"}}; }
// Signed with the same function the rules verify with, so the block is taken as long as its text
// is unchanged.
json signed_thinking(const std::string& thought) {
  return json{{"type", "thinking"}, {"thinking", thought}, {"signature", thinking_signature(thought)}};
}
// Thinking is off by default; with thinking set, its type is "enabled", which turns on the rule
// that a tool loop's assistant message opens with thinking. The rules do not read model or
// max_tokens.
json messages_body(json messages, bool thinking = false) {
  json body{{"model", "m"}, {"max_tokens", 100}, {"messages", std::move(messages)}};
  if (thinking) body["thinking"] = {{"type", "enabled"}, {"budget_tokens", 1024}};
  return body;
}

// One row of the table: a readable name for failure output, the format check_request dispatches
// on, and the body to check.
struct RuleCase {
  const char* name;
  Format format;
  json body;
  const char* refusal;  // a piece of the service's message; "" when the request is taken
};

class RuleTable : public ::testing::TestWithParam<RuleCase> {};

// An empty refusal means the request must pass; otherwise it must be refused, and the service
// message must contain refusal as a substring, so the table names only the telling part of each
// message.
TEST_P(RuleTable, TakesWhatTheServiceTakesAndRefusesTheRest) {
  const auto& test = GetParam();
  const auto rejection = check_request(test.format, test.body);
  // Tests for emptiness through the first character, since refusal is a C string.
  if (*test.refusal == '\0') {
    // The streamed text is built only when the expectation fails, and then rejection holds a
    // value, so the dereference is reached only in that case.
    EXPECT_FALSE(rejection) << test.name << ": " << rejection->message;
    return;
  }
  // ASSERT ends the test on failure, so the find below never runs on an empty optional.
  ASSERT_TRUE(rejection) << test.name;
  EXPECT_NE(rejection->message.find(test.refusal), std::string::npos) << test.name << ": " << rejection->message;
}

// Two calls in one assistant message, both answered at the start of the next user message and
// followed by text, which is the order check_user_blocks requires.
const json kParallel = json::array({msg("user", "read both"),
                                    msg("assistant", json::array({text("Reading."), call("t1"), call("t2")})),
                                    msg("user", json::array({result("t1"), result("t2"), text("and?")}))});

// The first four cases are taken and each of the rest breaks one rule. Splitting a parallel batch
// into two assistant messages fails on alternation. A result two messages after its call leaves t2
// open at messages.1. A duplicate result counts as unexpected because the first result closed the
// call. The signature and data checks apply with thinking off too. Names are "case" plus the
// index, since the readable names contain spaces.
INSTANTIATE_TEST_SUITE_P(
    Messages, RuleTable,
    ::testing::Values(
        RuleCase{"two calls answered in the next message", Format::messages, messages_body(kParallel), ""},
        RuleCase{"signed thinking opens the tool loop", Format::messages,
                 messages_body(json::array({msg("user", "go"),
                                            msg("assistant", json::array({signed_thinking("plan"), call("t1")})),
                                            msg("user", json::array({result("t1")}))}),
                               true),
                 ""},
        RuleCase{"redacted thinking opens the tool loop", Format::messages,
                 messages_body(json::array({msg("user", "go"),
                                            msg("assistant", json::array({json{{"type", "redacted_thinking"},
                                                                               {"data", redacted_thinking_data("x")}},
                                                                          call("t1")})),
                                            msg("user", json::array({result("t1")}))}),
                               true),
                 ""},
        RuleCase{"thinking on, but a plain question needs no thinking back", Format::messages,
                 messages_body(json::array({msg("user", "hi"), msg("assistant", json::array({text("hello")})), msg("user", "again")}),
                               true),
                 ""},
        RuleCase{"first message from the assistant", Format::messages,
                 messages_body(json::array({msg("assistant", json::array({text("hi")})), msg("user", "x")})),
                 "first message must use the \"user\" role"},
        RuleCase{"two user messages in a row", Format::messages,
                 messages_body(json::array({msg("user", "a"), msg("user", "b")})), "roles must alternate"},
        RuleCase{"two assistant messages in a row (a parallel batch split)", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1")})),
                                            msg("assistant", json::array({call("t2")})),
                                            msg("user", json::array({result("t1"), result("t2")}))})),
                 "roles must alternate"},
        RuleCase{"a result whose call is two messages back", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1"), call("t2")})),
                                            msg("user", json::array({result("t1")})),
                                            msg("assistant", json::array({text("and")})),
                                            msg("user", json::array({result("t2")}))})),
                 "`tool_use` ids were found without `tool_result` blocks immediately after: t2"},
        RuleCase{"a result without any call", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({text("ok")})),
                                            msg("user", json::array({result("t9")}))})),
                 "unexpected `tool_use_id` found in `tool_result` blocks: t9"},
        RuleCase{"a call never answered", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1")})), msg("user", "next")})),
                 "without `tool_result` blocks immediately after: t1"},
        RuleCase{"the last message is a call", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1")}))})),
                 "without `tool_result` blocks immediately after: t1"},
        RuleCase{"text before the results", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1")})),
                                            msg("user", json::array({text("first"), result("t1")}))})),
                 "must come before any other content"},
        RuleCase{"the same result twice", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1")})),
                                            msg("user", json::array({result("t1"), result("t1")}))})),
                 "unexpected `tool_use_id`"},
        RuleCase{"a call id used twice", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({call("t1"), call("t1")})),
                                            msg("user", json::array({result("t1")}))})),
                 "ids must be unique"},
        RuleCase{"white space as text", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({text("\n\n"), call("t1")})),
                                            msg("user", json::array({result("t1")}))})),
                 "non-whitespace text"},
        RuleCase{"an empty message", Format::messages,
                 messages_body(json::array({msg("user", json::array()), msg("assistant", json::array({text("x")}))})),
                 "non-empty content"},
        RuleCase{"thinking on, tool loop without the thinking", Format::messages,
                 messages_body(json::array({msg("user", "go"), msg("assistant", json::array({text("Reading."), call("t1")})),
                                            msg("user", json::array({result("t1")}))}),
                               true),
                 "Expected `thinking` or `redacted_thinking`, but found `text`"},
        RuleCase{"thinking without its signature", Format::messages,
                 messages_body(json::array({msg("user", "go"),
                                            msg("assistant", json::array({json{{"type", "thinking"}, {"thinking", "plan"}}, call("t1")})),
                                            msg("user", json::array({result("t1")}))})),
                 "signature: Field required"},
        RuleCase{"thinking changed after it was signed", Format::messages,
                 messages_body(json::array({msg("user", "go"),
                                            msg("assistant", json::array({json{{"type", "thinking"}, {"thinking", "plan B"},
                                                                               {"signature", thinking_signature("plan")}},
                                                                          call("t1")})),
                                            msg("user", json::array({result("t1")}))})),
                 "Invalid `signature`"},
        RuleCase{"redacted thinking with made-up data", Format::messages,
                 messages_body(json::array({msg("user", "go"),
                                            msg("assistant", json::array({json{{"type", "redacted_thinking"}, {"data", "abc"}}})),
                                            msg("user", "x")})),
                 "Invalid `data`"}),
    [](const ::testing::TestParamInfo<RuleCase>& param) { return "case" + std::to_string(param.index); });

// A chat tool call; of its fields, the rules read only id.
json chat_call(const std::string& id) {
  return json{{"id", id}, {"type", "function"}, {"function", {{"name", "Read"}, {"arguments", "{}"}}}};
}
// An assistant message with null content and calls; because it has calls, the null content is
// accepted.
json chat_assistant(json calls) { return json{{"role", "assistant"}, {"content", nullptr}, {"tool_calls", std::move(calls)}}; }
// A tool message answering id.
json tool(const std::string& id) { return json{{"role", "tool"}, {"tool_call_id", id}, {"content", "ok"}}; }
// Chat body; the rules read only messages.
json chat_body(json messages) { return json{{"model", "m"}, {"messages", std::move(messages)}}; }

// A system message before the user passes, since chat checks only tool ordering and null content.
// A user message while c2 is pending fails at that message. A second tool message for c1 after the
// user spoke fails because c1 was already answered.
INSTANTIATE_TEST_SUITE_P(
    Chat, RuleTable,
    ::testing::Values(
        RuleCase{"two calls, two tool messages, then the user", Format::chat,
                 chat_body(json::array({msg("system", "be brief"), msg("user", "go"),
                                        chat_assistant(json::array({chat_call("c1"), chat_call("c2")})), tool("c1"), tool("c2"),
                                        msg("user", "and?")})),
                 ""},
        RuleCase{"a call left unanswered before the user speaks", Format::chat,
                 chat_body(json::array({msg("user", "go"), chat_assistant(json::array({chat_call("c1"), chat_call("c2")})),
                                        tool("c1"), msg("user", "and?")})),
                 "did not have response messages: c2"},
        RuleCase{"the last call unanswered", Format::chat,
                 chat_body(json::array({msg("user", "go"), chat_assistant(json::array({chat_call("c1")}))})),
                 "did not have response messages: c1"},
        RuleCase{"a tool message without a call", Format::chat,
                 chat_body(json::array({msg("user", "go"), msg("assistant", "hi"), tool("c1")})),
                 "must be a response to a preceeding message with 'tool_calls'"},
        RuleCase{"a tool message after the user spoke", Format::chat,
                 chat_body(json::array({msg("user", "go"), chat_assistant(json::array({chat_call("c1")})), tool("c1"),
                                        msg("user", "x"), tool("c1")})),
                 "must be a response to a preceeding message"},
        RuleCase{"an assistant message with neither content nor calls", Format::chat,
                 chat_body(json::array({msg("user", "go"), json{{"role", "assistant"}, {"content", nullptr}}, msg("user", "x")})),
                 "expected a string, got null"}),
    [](const ::testing::TestParamInfo<RuleCase>& param) { return "case" + std::to_string(param.index); });

// A Responses function call; call_id pairs it with its output.
json function_call(const std::string& id) {
  return json{{"type", "function_call"}, {"call_id", id}, {"name", "Read"}, {"arguments", "{}"}};
}
// The output item answering id.
json function_output(const std::string& id) { return json{{"type", "function_call_output"}, {"call_id", id}, {"output", "ok"}}; }
// Responses body with an array input; a string input would be taken without any checks.
json responses_body(json input) { return json{{"model", "m"}, {"input", std::move(input)}}; }

// Two calls followed by both outputs pass, because outputs may come in any order after their
// calls. A missing output names only the earliest open call: c2 here, because c1 was answered. An
// output with no call before it fails at once.
INSTANTIATE_TEST_SUITE_P(
    Responses, RuleTable,
    ::testing::Values(
        RuleCase{"calls followed by their outputs", Format::responses,
                 responses_body(json::array({msg("user", "go"), function_call("c1"), function_call("c2"), function_output("c1"),
                                             function_output("c2")})),
                 ""},
        RuleCase{"a call without output", Format::responses,
                 responses_body(json::array({msg("user", "go"), function_call("c1"), function_call("c2"), function_output("c1")})),
                 "No tool output found for function call c2"},
        RuleCase{"an output without its call", Format::responses,
                 responses_body(json::array({msg("user", "go"), function_output("c1")})),
                 "No tool call found for function call output with call_id c1"}),
    [](const ::testing::TestParamInfo<RuleCase>& param) { return "case" + std::to_string(param.index); });

}  // namespace
}  // namespace vesper::testing::fake_wire
