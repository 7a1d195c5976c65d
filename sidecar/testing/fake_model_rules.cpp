/*
 * Decides whether a request body in one of three wire formats would be refused by the real
 * service, and returns the refusal's wording and where it points, or nullopt when it would be
 * taken. check_request picks check_messages, check_chat or check_responses by format. Each walks
 * the conversation once in order, keeps the tool calls still waiting for an answer, and stops at
 * the first broken rule. The Messages walk also checks thinking blocks: a signature must equal the
 * one thinking_signature computes from the block's own text, and redacted data must have the shape
 * redacted_thinking_data gives it.
 */
#include "testing/fake_model_rules.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace vesper::testing::fake_wire {

using nlohmann::json;

namespace {

// Prefix of redacted data; is_redacted_thinking_data counts its length, so the made form and the
// accepted form change together.
constexpr std::string_view kRedactedPrefix = "redacted_";

// Hashes the text byte by byte (xor the byte, then multiply) into 64 bits and returns it as
// exactly 16 lowercase hex digits, so the same text always gives the same string.
std::string fingerprint(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ULL;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  // Sixteen digits plus the terminator; %016llx zero-pads, so the length is always 16, which
  // is_redacted_thinking_data relies on.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return hex;
}

// Returns the empty string when the value isn't an object, the key is absent or its value isn't a
// string, so a missing field and a wrongly typed one are treated alike; for example, a missing
// role fails as "not user or assistant".
std::string string_field(const json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Also true for an empty string, because find_first_not_of returns npos when nothing remains after
// skipping spaces, tabs and line ends.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// Builds a comma-space list in the given order: {"t1","t2"} gives "t1, t2", and an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& ids) {
  std::string text;
  for (const auto& id : ids) text += (text.empty() ? "" : ", ") + id;
  return text;
}

// Messages-format rejection: the path both prefixes the message and becomes param, so
// at("messages", "x") gives the message "messages: x".
Rejection at(const std::string& path, const std::string& message) { return {path + ": " + message, path}; }

// Only the type string inside the thinking object counts; a missing or non-object thinking yields
// an empty type, which means off.
bool thinking_on(const json& body) {
  const auto type = string_field(body.value("thinking", json::object()), "type");
  return type == "enabled" || type == "adaptive";
}

// The blocks of one Messages message; a string is one text block.
json blocks_of(const json& message) {
  // A missing content, or one that is neither a string nor an array, counts as no blocks; the
  // caller then refuses it as empty unless it is the final assistant message.
  const auto content = message.find("content");
  if (content == message.end()) return json::array();
  if (content->is_string()) return json::array({json{{"type", "text"}, {"text", *content}}});
  return content->is_array() ? *content : json::array();
}

// Checks every block of a message: blank text here, the rest by `check`
// (called with the block, its path and its type).
template <typename Check>
std::optional<Rejection> check_blocks(const json& blocks, const std::string& path, Check check) {
  // A blank text block is refused here with the same wording in either role; every other block,
  // text included, then goes to `check`, and the first rejection ends the walk.
  for (std::size_t j = 0; j < blocks.size(); ++j) {
    const json& block = blocks[j];
    // Paths follow the request: for example, messages.1.content.2 is the third block of the second
    // message.
    const auto where = path + ".content." + std::to_string(j);
    const auto type = string_field(block, "type");
    if (type == "text" && blank(string_field(block, "text")))
      return at(where + ".text", "text content blocks must contain non-whitespace text");
    if (auto rejection = check(block, where, type)) return rejection;
  }
  return std::nullopt;
}

std::optional<Rejection> check_assistant_blocks(const json& blocks, const std::string& path, std::set<std::string>& ids,
                                                std::vector<std::string>& calls) {
  // ids holds every tool_use id of the whole conversation, so reusing an id from an earlier turn
  // is also refused; calls collects this message's ids in order, for the next user message to
  // answer.
  return check_blocks(blocks, path, [&](const json& block, const std::string& where, const std::string& type)
                                        -> std::optional<Rejection> {
    // A thinking block needs a signature equal to thinking_signature of its own text, so a missing
    // signature is refused, and so is text edited after signing.
    if (type == "thinking") {
      const auto signature = string_field(block, "signature");
      if (signature.empty()) return at(where + ".thinking.signature", "Field required");
      if (signature != thinking_signature(string_field(block, "thinking")))
        return at(where, "Invalid `signature` in `thinking` block");
    }
    if (type == "redacted_thinking" && !is_redacted_thinking_data(string_field(block, "data")))
      return at(where, "Invalid `data` in `redacted_thinking` block");
    if (type == "tool_use") {
      const auto id = string_field(block, "id");
      if (id.empty()) return at(where + ".tool_use.id", "Field required");
      // Input must be present and be a JSON object; an array or a string fails.
      if (!block.contains("input") || !block["input"].is_object())
        return at(where + ".tool_use.input", "Input should be a valid dictionary");
      // Checked after id and input, so a duplicate is reported only for an otherwise well-formed
      // block.
      if (!ids.insert(id).second) return at(where, "`tool_use` ids must be unique");
      calls.push_back(id);
    }
    return std::nullopt;
  });
}

std::string unanswered_calls(const std::vector<std::string>& calls) {
  return "`tool_use` ids were found without `tool_result` blocks immediately after: " + joined(calls) +
         ". Each `tool_use` block must have a corresponding `tool_result` block in the next message.";
}

// Results of `calls` first, each once, and nothing else that claims to be a result.
std::optional<Rejection> check_user_blocks(const json& blocks, const std::string& path, std::vector<std::string> calls,
                                           const std::string& previous_path) {
  // calls is this function's own copy, so erasing answered ids leaves the caller's list alone;
  // other_seen marks any non-result block, so a result that comes later is refused.
  bool other_seen = false;
  auto rejection = check_blocks(blocks, path, [&](const json& block, const std::string& where, const std::string& type)
                                                  -> std::optional<Rejection> {
    if (type != "tool_result") {
      other_seen = true;
      return std::nullopt;
    }
    const auto id = string_field(block, "tool_use_id");
    // A result must match a still-open call of the message right before. A result for a call of an
    // earlier turn fails here as unexpected, and so does a second result for the same id, which
    // the first one already erased.
    const auto open = std::find(calls.begin(), calls.end(), id);
    if (open == calls.end())
      return at(where, "unexpected `tool_use_id` found in `tool_result` blocks: " + id +
                           ". Each `tool_result` block must have a corresponding `tool_use` block in the previous message.");
    // Reached only for a known id, so an unknown id is reported before an out-of-place result.
    if (other_seen)
      return at(where, "`tool_result` blocks must come before any other content in a message that answers `tool_use` blocks");
    calls.erase(open);
    return std::nullopt;
  });
  if (rejection) return rejection;
  // Calls left over are reported at the assistant message that made them (previous_path), in call
  // order.
  if (!calls.empty()) return at(previous_path, unanswered_calls(calls));
  return std::nullopt;
}

std::optional<Rejection> check_messages(const json& body) {
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
    return at("messages", "Field required");
  const json& messages = body["messages"];
  if (messages.empty()) return at("messages", "at least one message is required");
  std::set<std::string> ids;
  // Only the calls of the most recent assistant message are pending. A user message takes them
  // with std::exchange, which leaves this list empty, so a result can answer only the message
  // right before it.
  std::vector<std::string> calls;  // of the last assistant message
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const json& message = messages[i];
    const auto path = "messages." + std::to_string(i);
    const auto role = string_field(message, "role");
    if (role != "user" && role != "assistant") return at(path + ".role", "Input should be 'user' or 'assistant'");
    if (i == 0 && role != "user") return at("messages", "first message must use the \"user\" role");
    // Compared with the previous role, so two assistant messages in a row fail here before their
    // calls are looked at.
    if (i > 0 && role == string_field(messages[i - 1], "role"))
      return at("messages", "roles must alternate between \"user\" and \"assistant\", but found multiple \"" + role +
                                "\" roles in a row");
    const json blocks = blocks_of(message);
    // The final assistant message may be empty; any other empty message is refused.
    const bool last_assistant = role == "assistant" && i + 1 == messages.size();
    if (blocks.empty() && !last_assistant)
      return at(path, "all messages must have non-empty content except for the optional final `assistant` message");
    if (role == "user") {
      // Path of the message this user message follows, used if it leaves calls unanswered; for the
      // first message it is just "messages".
      const auto previous = i > 0 ? "messages." + std::to_string(i - 1) : std::string("messages");
      if (auto rejection = check_user_blocks(blocks, path, std::exchange(calls, {}), previous)) return rejection;
    } else if (auto rejection = check_assistant_blocks(blocks, path, ids, calls)) {
      return rejection;
    }
  }
  // The conversation ended on an assistant message with calls that no user message answered.
  if (!calls.empty()) return at("messages." + std::to_string(messages.size() - 1), unanswered_calls(calls));

  // A tool loop under way with thinking on: its assistant message opens with its reasoning.
  if (thinking_on(body) && messages.size() >= 2 && string_field(messages.back(), "role") == "user") {
    // Applies only when the last message is a user message carrying a tool_result; by the
    // alternation checked above, messages[size-2] is then the assistant message whose calls it
    // answers. Example: user "go", assistant [text, tool_use t1], user [tool_result t1] with
    // thinking enabled fails at messages.1.content.0.type, naming text.
    bool answers_calls = false;
    for (const json& block : blocks_of(messages.back())) answers_calls |= string_field(block, "type") == "tool_result";
    const std::size_t k = messages.size() - 2;
    const json blocks = blocks_of(messages[k]);
    // "nothing" only names an empty assistant message in the wording.
    const auto first = blocks.empty() ? std::string("nothing") : string_field(blocks[0], "type");
    if (answers_calls && first != "thinking" && first != "redacted_thinking")
      return at("messages." + std::to_string(k) + ".content.0.type",
                "Expected `thinking` or `redacted_thinking`, but found `" + first +
                    "`. When `thinking` is enabled, a final `assistant` message must start with a thinking block "
                    "(preceeding the lastmost set of `tool_use` and `tool_result` blocks). We recommend you include "
                    "thinking blocks from previous turns. To avoid this requirement, disable `thinking`.");
  }
  return std::nullopt;
}

// Chat rules: tool messages must answer the pending tool_calls ids, in any order, and no other
// message may come while any are pending. Rejections carry the service's bare wording and a param
// such as messages.[3].role, without the path prefix that at() adds.
std::optional<Rejection> check_chat(const json& body) {
  if (!body.is_object() || !body.contains("messages") || !body["messages"].is_array())
    return Rejection{"Missing required parameter: 'messages'.", "messages"};
  const json& messages = body["messages"];
  if (messages.empty()) return Rejection{"Invalid 'messages': empty array. Expected an array with minimum length 1.", "messages"};
  std::vector<std::string> unanswered;
  // Lists every still-pending id: for example, only c2 when c1 of c1,c2 was answered before the
  // user spoke.
  const auto missing = [&unanswered](const std::string& param) {
    return Rejection{"An assistant message with 'tool_calls' must be followed by tool messages responding to each "
                     "'tool_call_id'. The following tool_call_ids did not have response messages: " +
                         joined(unanswered),
                     param};
  };
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const json& message = messages[i];
    const auto param = "messages.[" + std::to_string(i) + "]";
    const auto role = string_field(message, "role");
    // A tool message may answer any pending id, not just the first. An unknown id finds nothing,
    // as do an id already answered and one sent after the user spoke.
    if (role == "tool") {
      const auto id = string_field(message, "tool_call_id");
      const auto open = std::find(unanswered.begin(), unanswered.end(), id);
      if (open == unanswered.end())
        return Rejection{"Invalid parameter: messages with role 'tool' must be a response to a preceeding message with "
                         "'tool_calls'.",
                         param + ".role"};
      unanswered.erase(open);
      continue;
    }
    // A system, user or assistant message while calls are pending is refused at that message.
    if (!unanswered.empty()) return missing(param + ".role");
    if (role != "assistant") continue;
    const auto calls = message.find("tool_calls");
    // A tool_calls that is absent, not an array or empty counts as no calls, and then content must
    // be present and not null.
    const bool has_calls = calls != message.end() && calls->is_array() && !calls->empty();
    if (!has_calls && (!message.contains("content") || message["content"].is_null()))
      return Rejection{"Invalid value for 'content': expected a string, got null.", param + ".content"};
    if (!has_calls) continue;
    for (const json& call : *calls) {
      const auto id = string_field(call, "id");
      // Every call needs a non-empty id; all of one message's ids become pending together.
      if (id.empty()) return Rejection{"Missing required parameter: '" + param + ".tool_calls.id'.", param + ".tool_calls"};
      unanswered.push_back(id);
    }
  }
  if (!unanswered.empty()) return missing("messages");
  return std::nullopt;
}

// Responses rules: a string input is always taken. In an array, items other than function_call and
// function_call_output are ignored, so, unlike in chat, a user message may stand between a call
// and its output.
std::optional<Rejection> check_responses(const json& body) {
  if (!body.is_object() || !body.contains("input")) return Rejection{"Missing required parameter: 'input'.", "input"};
  const json& input = body["input"];
  if (input.is_string()) return std::nullopt;
  if (!input.is_array()) return Rejection{"Invalid type for 'input': expected a string or an array.", "input"};
  std::vector<std::string> unanswered;
  // made keeps every call_id ever seen, so a call id reused after it was answered is still a
  // duplicate; a missing call_id counts as the empty id.
  std::set<std::string> made;
  for (const json& item : input) {
    const auto type = string_field(item, "type");
    const auto id = string_field(item, "call_id");
    if (type == "function_call") {
      if (!made.insert(id).second) return Rejection{"Duplicate item found with id " + id + ".", "input"};
      unanswered.push_back(id);
    } else if (type == "function_call_output") {
      const auto open = std::find(unanswered.begin(), unanswered.end(), id);
      if (open == unanswered.end())
        return Rejection{"No tool call found for function call output with call_id " + id + ".", "input"};
      unanswered.erase(open);
    }
  }
  // Only the earliest unanswered call is named.
  if (!unanswered.empty()) return Rejection{"No tool output found for function call " + unanswered.front() + ".", "input"};
  return std::nullopt;
}

}  // namespace

// Format::messages and any value outside the three cases both fall to the Messages rules after the
// switch.
std::optional<Rejection> check_request(Format format, const json& body) {
  switch (format) {
    case Format::chat:
      return check_chat(body);
    case Format::responses:
      return check_responses(body);
    case Format::messages:
      break;
  }
  return check_messages(body);
}

bool asks_for_thinking(const json& body) { return thinking_on(body); }

// The signature is "sig_" followed by the 16 hex digits of fingerprint(thinking), so only the
// exact text that was signed matches.
std::string thinking_signature(std::string_view thinking) { return "sig_" + fingerprint(thinking); }

// The result depends only on seed: "redacted_" followed by its 16-digit fingerprint.
std::string redacted_thinking_data(std::string_view seed) {
  return std::string(kRedactedPrefix) + fingerprint(seed);
}

// Checks only the shape: the prefix followed by exactly 16 lowercase hex digits, 25 characters in
// all; any value of that shape is taken, whatever seed made it.
bool is_redacted_thinking_data(std::string_view data) {
  return data.size() == kRedactedPrefix.size() + 16 && data.substr(0, kRedactedPrefix.size()) == kRedactedPrefix &&
         data.find_first_not_of("0123456789abcdef", kRedactedPrefix.size()) == std::string_view::npos;
}

}  // namespace vesper::testing::fake_wire
