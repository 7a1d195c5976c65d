// What the model sees of a conversation: transcript records turned into the
// Messages wire shape ([{role, content: [blocks]}]).
//
// The transcript keeps everything the chat shows; the model gets a cleaned
// view of it:
// - only the records of one scope: the main conversation (records without
//   `parentToolUseId`) or one sub-agent (records carrying its tool use id);
// - nothing before the last "clear" record, and for the part before the last
//   compaction summary only the summary (plus the tail it says it kept);
// - every tool_use answered by a tool_result in the next user message (a call
//   that never got one reads as interrupted), results without their call
//   dropped, consecutive messages of one role merged, empty blocks removed;
// - thinking only where it carries the service's signature (services refuse
//   unsigned reasoning in history);
// - attachments as image, document (PDF) or text blocks.
// Bookkeeping lines (usage, errors) and unknown record kinds are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::agent {

// Record kinds the loop writes besides plain messages.
inline constexpr std::string_view kClearRecordType = "clear";  // {type:"clear"}: "/clear" forgot what came before
// {type:"background_task", subtype, data}: a background command's notice, for the page only
inline constexpr std::string_view kBackgroundTaskRecordType = "background_task";
// A compaction summary is a user message {isCompactSummary:true, compactMetadata:{trigger,
// preTokens, messagesSummarized, firstKeptId?}} whose text begins with kContinuationPreamble.
inline constexpr std::string_view kContinuationPreamble =
    "This session is being continued from a previous conversation that ran out of context. The summary below "
    "covers the earlier portion of the conversation.";
inline constexpr std::string_view kInterruptedResult = "The tool call was interrupted before it returned a result.";

struct HistoryScope {
  std::optional<std::string> parent_tool_use_id;  // nullopt: the main conversation
  std::string first_user_text;  // a sub-agent's task, which is not a record of its own
};

nlohmann::json build_history(const std::vector<nlohmann::json>& records, const HistoryScope& scope = {});

// The records after the last "clear" record (all of them when there is none).
std::vector<nlohmann::json> records_since_clear(std::vector<nlohmann::json> records);

bool is_compact_summary(const nlohmann::json& record);

// A rough token count of a JSON value as a service would see it (about four
// characters per token), for deciding when to compact.
std::int64_t estimate_tokens(const nlohmann::json& value);
std::int64_t estimate_text_tokens(std::string_view text);

}  // namespace vesper::agent
