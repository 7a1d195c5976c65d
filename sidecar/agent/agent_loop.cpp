/*
 * Runs one chat turn: loads the stored transcript into a TurnState, then dispatches on the turn
 * kind to a model loop, a compaction or a local reply. An AgentRun receives the model's streamed
 * output through ModelOutput. Each round it builds a request from the records, records the
 * finished text, thinking and tool_use blocks, then checks permissions and runs the tool calls,
 * looping until the model asks for no more tools. The Agent tool starts a nested AgentRun on the
 * same TurnState, so records, usage and tool counts are shared, while the sub-agent's text stays
 * out of the stored transcript. Before each main-run round, the conversation may be summarised to
 * fit the model's window. Prompt, compact and local-reply turns end with a usage or error record
 * and an idle status.
 */
#include "agent_loop.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <vector>

#include "common/json_reader.h"

#include "agent_tools.h"
#include "compaction.h"
#include "history.h"
#include "ids.h"
#include "permissions/permission_engine.h"
#include "system_prompt.h"
#include "tasks/task_lists.h"
#include "tools.h"
#include "tools/tool_session.h"
#include "transcript.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using zelvo::json::JsonReader;

// Caps the model requests of one AgentRun; each sub-agent's run has its own cap. Reaching it fails
// the run with a CLI_ERROR.
constexpr int kMaxRounds = 50;
// Ratio used for estimated token counts, rounded up: 10 characters count as 3 tokens.
constexpr std::size_t kCharsPerToken = 4;
// Stored as the model of replies the server writes itself, which never reach a model.
constexpr const char* kLocalModelName = "vesper-local";

// Error result given to every tool call that a stop or failure left without a result, so each
// recorded tool_use still gets a tool_result.
const char* const kInterrupted = "The turn was stopped before this tool ran.";

// "data:image/png;base64,AAAA" → {media type, base64 payload}; nullopt when not a base64 data URL.
std::optional<std::pair<std::string, std::string>> split_data_url(const std::string& url) {
  const std::string_view prefix = "data:";
  const auto comma = url.find(',');
  // Only a base64 data URL qualifies. "data:text/plain,hi" has no ";base64" marker before the
  // comma and yields nullopt. Any parameters before the marker stay part of the media type.
  if (url.compare(0, prefix.size(), prefix) != 0 || comma == std::string::npos) return std::nullopt;
  const auto meta = url.substr(prefix.size(), comma - prefix.size());
  const std::string_view marker = ";base64";
  if (meta.size() < marker.size() || meta.compare(meta.size() - marker.size(), marker.size(), marker) != 0)
    return std::nullopt;
  return std::make_pair(meta.substr(0, meta.size() - marker.size()), url.substr(comma + 1));
}

// Model answers and user replies are read leniently: a hint of the wrong
// type is dropped (and logged) rather than ending the turn.
JsonReader lenient(const json& value, std::string name) {
  return JsonReader(value, std::move(name),
                    [](const std::string& problem) { std::cerr << "ignoring a field: " << problem << '\n'; });
}

// Attachments without a usable data URL are dropped. An explicit mimeType overrides the URL's
// media type. The block is an image when the type says so or the MIME type starts with "image/";
// otherwise it is a file named "file" unless a name is given.
std::optional<json> attachment_block(const json& value) {
  const auto attachment = lenient(value, "attachment");
  const auto url = attachment["data"].optional_string();
  const auto parsed = url ? split_data_url(*url) : std::nullopt;
  if (!parsed) return std::nullopt;
  const auto& [media_type, data] = *parsed;
  const auto mime = attachment["mimeType"].string_or(media_type);
  json source{{"type", "base64"}, {"media_type", mime}, {"mimeType", mime}, {"data", data}};
  const bool image = attachment["type"].string_or("") == "image" || mime.rfind("image/", 0) == 0;
  if (image) return json{{"type", "image"}, {"source", std::move(source)}};
  return json{{"type", "file"}, {"name", attachment["name"].string_or("file")}, {"source", std::move(source)}};
}

json retry_frame(const RetryNotice& notice) {
  json frame{{"type", "api_retry"}, {"attempt", notice.attempt}, {"maxRetries", notice.max_retries},
             {"retryDelayMs", notice.retry_delay_ms}};
  // Error details appear only when present, so a retry without them carries just the counters.
  if (notice.error_status) frame["errorStatus"] = *notice.error_status;
  if (!notice.error_type.empty()) frame["errorType"] = notice.error_type;
  if (!notice.error_message.empty()) frame["errorMessage"] = notice.error_message;
  return frame;
}

// Adds the numeric counters of `more` to `total`.
void add_usage(json& total, const json& more) {
  if (!more.is_object()) return;
  // Non-numeric entries of `more` are skipped, and a non-numeric total counts as 0. For example,
  // adding {"input_tokens":2,"note":"x"} to {"input_tokens":3} gives {"input_tokens":5}.
  for (const auto& [key, value] : more.items()) {
    if (!value.is_number()) continue;
    const auto current = total.value(key, json(0));
    total[key] = (current.is_number() ? current.get<std::int64_t>() : 0) + value.get<std::int64_t>();
  }
}

bool thinking_enabled(const json& user_settings) {
  const auto found = user_settings.find("alwaysThinkingEnabled");
  // Thinking stays on unless the setting is the boolean false; a missing or non-boolean value
  // counts as on.
  return found == user_settings.end() || !found->is_boolean() || found->get<bool>();
}

std::string response_language(const json& user_settings) {
  const auto found = user_settings.find("language");
  // Empty when unset or not a string.
  return found != user_settings.end() && found->is_string() ? found->get<std::string>() : std::string();
}

PromptSettings prompt_settings_for(const TurnSettings& settings, bool sub_agent) {
  PromptSettings prompt;
  prompt.work_dir = settings.work_dir;
  prompt.agent_home = settings.agent_home;
  prompt.response_language = response_language(settings.user_settings);
  prompt.effort = settings.effort;
  prompt.goal = settings.goal;
  prompt.sub_agent = sub_agent;
  return prompt;
}

// One tool_use block of a model response, with the hints the model layer attached: input error,
// preset result, always-ask and description.
struct ToolCall {
  std::string id;
  std::string name;
  json input;
  ToolCallHints hints;
};

struct RunOutcome {
  // final_text is filled only when the run ends as done.
  enum class End { done, stopped, failed } end = End::done;
  ModelError error;
  std::string final_text;  // the last message's text: a sub-agent's report
};

// What a turn and its sub-agents share.
struct TurnState {
  const TurnSettings& settings;
  Model& model;
  TurnHost& host;
  TranscriptWriter& transcript;
  TurnControl& control;
  std::vector<json> records;       // the transcript as it stood, plus everything this turn adds
  json reported_usage = json::object();   // what the service said, summed over the turn's requests
  json estimated_usage = json::object();  // our own count, used when the service reports nothing
  std::size_t output_chars = 0;    // streamed so far, for the token count on status frames
  std::size_t tool_calls = 0;

  // `persist` false keeps a record for the model's view of a sub-agent only.
  void record(json entry, bool persist = true) {
    // The timestamp is set before the entry is persisted, so the transcript and the in-memory
    // records carry the same value.
    entry["timestamp"] = now_iso8601();
    if (persist) transcript.append(entry);
    records.push_back(std::move(entry));
  }

  // Ceiling division: 0 chars give 0 tokens, and 5 chars give 2.
  std::size_t output_tokens() const { return (output_chars + kCharsPerToken - 1) / kCharsPerToken; }

  void status(const std::string& state, const std::string& verb = {}) {
    json frame{{"type", "status"}, {"state", state}, {"tokens", output_tokens()}};
    if (!verb.empty()) frame["verb"] = verb;
    host.emit(frame);
  }

  // Counts a request: what the service reported, else an estimate.
  void account(const ModelRequest& request, const json& reported, std::size_t chars_before) {
    // Reported usage is summed only when the service sent an object. The estimate is always added,
    // with output counted from the characters streamed since chars_before.
    if (reported.is_object()) add_usage(reported_usage, reported);
    add_usage(estimated_usage, json{{"input_tokens", request_tokens(request)},
                                    {"output_tokens", (output_chars - chars_before + kCharsPerToken - 1) / kCharsPerToken}});
  }

  json turn_usage() const {
    json usage{{"input_tokens", 0}, {"output_tokens", 0}};
    // Once any request of the turn has reported usage, only reported figures count and all
    // estimates are ignored. Both keys exist even when nothing was counted.
    add_usage(usage, reported_usage.empty() ? estimated_usage : reported_usage);
    return usage;
  }

  PromptSettings prompt_settings(bool sub_agent) const { return prompt_settings_for(settings, sub_agent); }
};

enum class CompactEnd { compacted, nothing_to_do, stopped, failed };

// The id of the current turn's prompt when the turn's own records are small
// enough to keep verbatim next to the summary; nullopt otherwise.
std::optional<std::size_t> kept_tail_start(const std::vector<json>& records, std::int64_t window) {
  // Walks back to the latest real prompt, skipping sub-agent records, earlier summaries and tool
  // results; only that one prompt is considered. A prompt without an id, or one at index 0 where
  // nothing would be left to summarise, gives no kept tail. With a 200000-token window, the tail
  // may take at most 50000 estimated tokens.
  for (std::size_t i = records.size(); i-- > 0;) {
    const auto& record = records[i];
    if (record.value("type", "") != "user" || record.contains("parentToolUseId") || is_compact_summary(record)) continue;
    const auto& content = record.value("content", json());
    const bool prompt = content.is_string() ||
                        (content.is_array() && !content.empty() && content.front().value("type", "") != "tool_result");
    if (!prompt) continue;
    if (!record.contains("id") || i == 0) return std::nullopt;
    const std::vector<json> tail(records.begin() + std::ptrdiff_t(i), records.end());
    if (estimate_tokens(build_history(tail)) > window / 4) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

// Summarises the conversation (all of it, or all but the current turn when
// `keep_current_turn`), records the summary and tells the page.
CompactEnd compact_conversation(TurnState& state, const std::string& trigger, const std::string& instructions,
                                const ModelRequest& base, std::int64_t window, bool keep_current_turn,
                                ModelError& error) {
  // By default everything is summarised and firstKeptId is left out.
  std::size_t kept_from = state.records.size();
  if (keep_current_turn)
    if (const auto start = kept_tail_start(state.records, window)) kept_from = *start;
  const std::string first_kept_id =
      kept_from < state.records.size() ? state.records[kept_from].value("id", std::string()) : std::string();
  const std::vector<json> summarised(state.records.begin(), state.records.begin() + std::ptrdiff_t(kept_from));
  const auto messages = build_history(summarised);
  // An empty history means no summary request is sent.
  if (messages.empty()) return CompactEnd::nothing_to_do;

  state.status("compacting", std::string(kCompactingVerb));
  const auto request = summary_request(base, messages, instructions, window);
  SummaryCollector collector([&state](const RetryNotice& notice) { state.host.emit(retry_frame(notice)); });
  const auto result = state.model.respond(request, collector, state.control);
  // Passing the current output_chars as chars_before makes the estimate count no output tokens for
  // the summary request.
  state.account(request, collector.reported_usage(), state.output_chars);
  // The stop is checked before the result's error, so a stopped compaction is never reported as
  // failed.
  if (state.control.stopped()) return CompactEnd::stopped;
  if (result.error) {
    error = *result.error;
    return CompactEnd::failed;
  }
  // A summary of only whitespace counts as a failure, so no empty summary enters the records.
  if (collector.summary().find_first_not_of(" \t\r\n") == std::string::npos) {
    error = {"CLI_ERROR", "The model returned an empty summary, so the conversation could not be compacted."};
    return CompactEnd::failed;
  }

  // preTokens is the size of the whole base request, not just the summarised part.
  const json data{{"trigger", trigger}, {"preTokens", request_tokens(base)}, {"messagesSummarized", messages.size()}};
  json metadata = data;
  if (!first_kept_id.empty()) metadata["firstKeptId"] = first_kept_id;
  const auto text = summary_message_text(collector.summary(), trigger);
  // The summary is stored as a user record flagged isCompactSummary; kept_tail_start skips such
  // records when it looks for the current prompt.
  state.record(json{{"id", random_id("msg_")}, {"type", "user"}, {"isCompactSummary", true}, {"content", text},
                    {"compactMetadata", metadata}});
  // The transcript is reported changed before the boundary and summary frames go out.
  state.host.transcript_changed();
  state.host.emit(json{{"type", "system_notification"}, {"subtype", "compact_boundary"}, {"message", "Context compacted"},
                       {"data", data}});
  state.host.emit(json{{"type", "system_notification"}, {"subtype", "compact_summary"}, {"message", text}, {"data", data}});
  return CompactEnd::compacted;
}

// The model's side of one conversation scope: the main conversation, or a
// sub-agent working for one Agent call (`parent`).
class AgentRun final : public ModelOutput {
 public:
  // The model name, system prompt and tool list are fixed for the whole run; a parent id selects
  // the sub-agent prompt and tool set.
  AgentRun(TurnState& state, std::optional<std::string> parent, std::string prompt, std::string model_id)
      : state_(state),
        parent_(std::move(parent)),
        prompt_(std::move(prompt)),
        model_id_(std::move(model_id)),
        model_name_(state.model.name_for(state.settings.provider_id, model_id_)),
        system_(build_system_prompt(state.prompt_settings(parent_.has_value()))),
        tools_(parent_ ? sub_agent_tool_definitions() : main_tool_definitions()) {
    // Only a sub-agent gets a scope, built from its parent id and prompt and passed to
    // build_history for each request. The main run keeps the default scope.
    if (parent_) scope_ = HistoryScope{parent_, prompt_};
  }

  RunOutcome loop() {
    bool compacted_last_round = false;
    for (int round = 0; round < kMaxRounds; ++round) {
      // All blocks of one model response share this id, so their assistant records belong to one
      // message.
      message_id_ = random_id("msg_");
      last_text_.clear();
      // Only the main run hears about finished background commands.
      if (!parent_) tell_finished_background_jobs();
      auto request = build_request(round);
      // A summary that still leaves the request too large is not retried at once.
      bool compacted = false;
      // Only the main run compacts, and never twice in a row: if a round has just compacted and
      // the request is still too large, the request goes out as it is.
      if (!parent_ && !compacted_last_round) {
        const auto window = state_.model.context_window(request);
        if (needs_compaction(request, window)) {
          ModelError error;
          switch (compact_conversation(state_, "auto", "", request, window, true, error)) {
            case CompactEnd::stopped:
              return {RunOutcome::End::stopped, {}, {}};
            case CompactEnd::failed:
              return {RunOutcome::End::failed, error, {}};
            case CompactEnd::compacted:
              compacted = true;
              state_.status("thinking", "Thinking");
              // The summary has just been added to the records, so the request is rebuilt.
              request = build_request(round);
              break;
            case CompactEnd::nothing_to_do:
              break;
          }
        }
      }
      compacted_last_round = compacted;

      // Cleared so that a response without usage leaves a non-object, which account treats as
      // nothing reported.
      reported_usage_ = json();
      const auto chars_before = state_.output_chars;
      const auto result = state_.model.respond(request, *this, state_.control);
      // Records whatever block was still open when the response ended.
      close_block();
      state_.account(request, reported_usage_, chars_before);
      // On a stop or a failure, every queued tool call gets an interrupted result before the run
      // ends.
      if (state_.control.stopped()) return end_with_pending(RunOutcome::End::stopped, {});
      if (result.error) return end_with_pending(RunOutcome::End::failed, *result.error);
      // A response that asked for tools but completed none also ends the run; last_text_ then
      // holds only the text of this last response.
      if (!result.wants_tools || calls_.empty()) return {RunOutcome::End::done, {}, last_text_};
      if (!run_tools()) return {RunOutcome::End::stopped, {}, {}};
      state_.status("thinking", "Thinking");
    }
    return {RunOutcome::End::failed,
            {"CLI_ERROR", "The agent stopped after " + std::to_string(kMaxRounds) + " tool rounds."},
            {}};
  }

  // ModelOutput
  void status(const std::string& state, const std::string& verb) override { state_.status(state, verb); }

  void thinking(std::string_view text) override {
    // Thinking text accumulates until the signature or another block closes it. A sub-agent's
    // reasoning is counted but not sent to the page.
    open_block(Block::thinking);
    block_text_ += text;
    state_.output_chars += text.size();
    if (!parent_) state_.host.emit(json{{"type", "thinking"}, {"text", text}});
  }

  // The signature ends the thinking block, so it is recorded together with all the text received
  // before it.
  void thinking_signature(std::string_view signature) override {
    open_block(Block::thinking);
    block_signature_ += signature;
    close_block();
  }

  // Redacted thinking is recorded at once as its own block, after closing whatever block was open.
  void redacted_thinking(std::string_view data) override {
    close_block();
    record_assistant(json{{"type", "redacted_thinking"}, {"data", data}});
  }

  void text(std::string_view delta) override {
    // Status and content_start go out once per text block, on its first delta, and only for the
    // main run.
    if (block_ != Block::text) {
      open_block(Block::text);
      if (!parent_) {
        state_.status("streaming");
        state_.host.emit(json{{"type", "content_start"}, {"blockType", "text"}});
      }
    }
    block_text_ += delta;
    last_text_ += delta;
    state_.output_chars += delta.size();
    if (!parent_) state_.host.emit(json{{"type", "content_delta"}, {"text", delta}});
  }

  void tool_use_start(const std::string& tool_use_id, const std::string& tool_name) override {
    // Unlike text, tool frames go out for sub-agents too, tagged by emit with the parent id. The
    // call starts with empty input, and that is what gets recorded if the response ends before
    // tool_use_end.
    open_block(Block::tool);
    tool_ = ToolCall{tool_use_id, tool_name, json::object(), {}};
    emit(json{{"type", "content_start"}, {"blockType", "tool_use"}, {"toolUseId", tool_use_id}, {"toolName", tool_name}});
  }

  void tool_input(std::string_view piece) override {
    // Raw input pieces only feed the token count and the live view; the parsed input arrives in
    // tool_use_end.
    state_.output_chars += piece.size();
    if (!parent_) state_.host.emit(json{{"type", "content_delta"}, {"toolInput", piece}});
  }

  void tool_use_end(const json& input, const ToolCallHints& hints) override {
    // With no open call the end is ignored; input that is not an object becomes {}.
    if (!tool_) return;
    tool_->input = input.is_object() ? input : json::object();
    tool_->hints = hints;
    complete_tool_use();
  }

  void retry(const RetryNotice& notice) override { state_.host.emit(retry_frame(notice)); }

  // The last report of the response wins; loop reads it after respond returns.
  void usage(const json& usage) override { reported_usage_ = usage; }

  void frame(const json& frame) override {
    close_block();
    const auto fields = lenient(frame, "frame");
    // Only memory_saved notifications are stored, as system records; every frame is forwarded to
    // the page.
    if (fields["type"].string_or("") == "system_notification" && fields["subtype"].string_or("") == "memory_saved") {
      state_.record(json{{"id", random_id("msg_")}, {"type", "system"}, {"subtype", "memory_saved"},
                         {"content", fields["message"].string_or("")}, {"data", fields["data"].object_or_empty()}});
    }
    state_.host.emit(frame);
  }

  std::optional<json> request_computer_use(const json& request) override {
    close_block();
    const auto request_id = random_id("cu_");
    // Waits for the user like a permission prompt. Status returns to thinking only when an answer
    // came, since nullopt means the turn was stopped.
    auto answer = ask(request_id, json{{"type", "computer_use_permission_request"}, {"requestId", request_id}, {"request", request}});
    if (answer) state_.status("thinking", "Thinking");
    return answer;
  }

 private:
  enum class Block { none, text, thinking, tool };

  ModelRequest build_request(int round) const {
    ModelRequest request;
    request.prompt = prompt_;
    request.round = round;
    request.model_id = model_id_;
    request.provider_id = state_.settings.provider_id;
    request.transcript_path = state_.transcript.path();
    request.response_language = response_language(state_.settings.user_settings);
    request.system = system_;
    // The request is rebuilt from the shared records each round, so it includes the tool results
    // and summaries recorded since the last round.
    request.messages = build_history(state_.records, scope_);
    request.tools = tools_;
    request.thinking_budget_tokens = thinking_budget(state_.settings.effort, thinking_enabled(state_.settings.user_settings));
    return request;
  }

  // Background commands that ended since the last request, told to the model
  // for this turn. Not stored: the chat has shown them as task cards already.
  void tell_finished_background_jobs() {
    if (!state_.settings.tool_session) return;
    for (const auto& job : state_.settings.tool_session->take_finished()) {
      std::string text = "<task-notification>\n<task-id>" + job.id + "</task-id>\n<status>" + job.status +
                         "</status>\n<summary>Background command \"" + job.command + "\" " + job.status;
      if (job.exit) text += " (" + job.exit->describe() + ")";
      text += ". Read its output with BashOutput (bash_id " + job.id + ") or from " + job.output_file.string() +
              ".</summary>\n</task-notification>";
      // Recorded with persist false: the model sees it in this turn's requests, but the transcript
      // read at the next turn does not contain it.
      state_.record(json{{"id", random_id("msg_")}, {"type", "user"}, {"content", json::array({json{{"type", "text"}, {"text", text}}})}},
                    false);
    }
  }

  // Frames about tool calls say which sub-agent made them.
  void emit(json frame) {
    if (parent_) frame["parentToolUseId"] = *parent_;
    state_.host.emit(frame);
  }

  void open_block(Block kind) {
    // Another delta of the open kind continues the same block; any other kind closes the open
    // block first.
    if (block_ == kind) return;
    close_block();
    block_ = kind;
  }

  // Records the block that was streaming. A tool call cut off mid-input is
  // recorded as it stands so it gets its (interrupted) result.
  void close_block() {
    // Block state is reset through std::exchange before recording, so the recording calls see no
    // open block.
    const auto kind = std::exchange(block_, Block::none);
    auto text = std::exchange(block_text_, std::string());
    auto signature = std::exchange(block_signature_, std::string());
    // A text or thinking block with nothing in it is not recorded.
    if (kind == Block::text && !text.empty()) record_assistant(json{{"type", "text"}, {"text", text}});
    if (kind == Block::thinking && (!text.empty() || !signature.empty())) {
      // The signature travels with the text it signs; the service checks both.
      json block{{"type", "thinking"}, {"thinking", text}};
      if (!signature.empty()) block["signature"] = signature;
      record_assistant(std::move(block));
    }
    // A cut-off call keeps the empty input it started with.
    if (kind == Block::tool && tool_) complete_tool_use();
  }

  void complete_tool_use() {
    // The call is emitted, recorded as a tool_use and queued for run_tools, in that order.
    auto call = std::move(*tool_);
    tool_.reset();
    block_ = Block::none;
    emit(json{{"type", "tool_use_complete"}, {"toolName", call.name}, {"toolUseId", call.id}, {"input", call.input}});
    record_assistant(json{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
    calls_.push_back(std::move(call));
  }

  RunOutcome end_with_pending(RunOutcome::End end, ModelError error) {
    for (const auto& call : std::exchange(calls_, {})) report(call, {json(kInterrupted), true, {}});
    return {end, std::move(error), {}};
  }

  // False when the turn was stopped while a tool waited or ran; calls that
  // never ran are reported as interrupted.
  bool run_tools() {
    // Take three queued calls. If the turn is stopped while the first one runs, that call keeps
    // its result and the other two are reported interrupted. If it is stopped while the first one
    // waits for permission, all three are reported interrupted.
    auto calls = std::exchange(calls_, {});
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool reported = !state_.control.stopped() && run_call(calls[i]);
      if (!reported || state_.control.stopped()) {
        for (std::size_t rest = reported ? i + 1 : i; rest < calls.size(); ++rest)
          report(calls[rest], {json(kInterrupted), true, {}});
        return false;
      }
    }
    return true;
  }

  // False when the turn was stopped before the call got its result.
  bool run_call(ToolCall& call) {
    // Counted even when the call is refused or fails, so a sub-agent's totalToolUseCount includes
    // such calls.
    ++state_.tool_calls;
    // Checks run in order: malformed input, sub-agent availability, permission verdict, user
    // prompt. Each refusal becomes an error result and still counts as reported.
    if (call.hints.input_error) {
      report(call, {json(*call.hints.input_error + "\nSend the call again with its input as one JSON object."), true, {}});
      return true;
    }
    // A preset result lets a sub-agent's call through even for a tool not offered to sub-agents.
    if (parent_ && !call.hints.preset_result && !offered_to_sub_agents(call.name)) {
      report(call, {json("The tool " + call.name + " is not available to sub-agents."), true, {}});
      return true;
    }
    const auto kind = classify_tool(call.name);
    const auto mode = state_.host.permission_mode();
    // Rules are loaded anew for each call, so edits to them apply within a running turn.
    const auto rules = permissions::load_rules(state_.settings.agent_home, state_.settings.work_dir);
    const auto grants = state_.host.session_grants();
    // Starting a sub-agent changes nothing by itself; each of its calls is checked.
    permissions::PermissionQuery query{call.name, call.input, state_.settings.work_dir, mode, rules, grants,
                                       call.hints.always_ask, {}, {}, state_.settings.agent_home};
    if (const auto* session = state_.settings.tool_session) {
      query.shell_folder = session->working_folder(state_.settings.work_dir);
      query.readable_folders.push_back(session->output_dir());  // background output the model is told to read
    }
    // Unless the call must always ask, an Agent call is allowed without consulting the rules.
    const auto decision = call.name == kAgentTool && !call.hints.always_ask
                              ? permissions::PermissionDecision{permissions::Verdict::allow, {}, {}}
                              : permissions::decide_permission(query);
    if (decision.verdict == permissions::Verdict::deny) {
      report(call, {json(decision.reason), true, {}});
      return true;
    }
    if (decision.verdict == permissions::Verdict::ask) {
      const auto answer = ask_permission(call);
      // No answer means the turn was stopped while waiting.
      if (!answer) return false;
      const auto reply = lenient(*answer, "permission answer");
      // A reply without a boolean allowed counts as a refusal.
      if (!reply["allowed"].boolean_or(false)) {
        const auto refusal = kind == ToolKind::question ? "The user declined to answer the question."
                                                        : "The user denied permission to use " + call.name + ".";
        report(call, {json(refusal), true, {}});
        return true;
      }
      // Only an "always" reply keeps the decision's grants for the rest of the session.
      if (reply["rule"].string_or("") == "always") state_.host.add_session_grants(decision.grants);
      // The user may edit the input, and the edited object is what runs; for a question, it is
      // what carries the answers.
      if (reply["updatedInput"].is_object()) call.input = reply["updatedInput"].raw();
    }
    state_.status("tool_executing", call.name == kAgentTool ? "Working" : "Running");
    report(call, execute(call, kind));
    return true;
  }

  std::optional<json> ask_permission(const ToolCall& call) {
    const auto request_id = random_id("perm_");
    json frame{{"type", "permission_request"}, {"requestId", request_id}, {"toolName", call.name},
               {"toolUseId", call.id}, {"input", call.input}};
    // The model layer's description wins; otherwise the input's own description field is shown, if
    // it has one.
    const auto description = !call.hints.description.empty()
                                 ? call.hints.description
                                 : lenient(call.input, call.name + " input")["description"].string_or("");
    if (!description.empty()) frame["description"] = description;
    if (parent_) frame["parentToolUseId"] = *parent_;
    return ask(request_id, frame);
  }

  // Waits for the user's answer; nullopt when the turn is stopped first.
  std::optional<json> ask(const std::string& request_id, const json& frame) {
    // The id is registered with control before the prompt opens, and close_prompt runs whether an
    // answer came or the turn stopped.
    state_.control.expect_answer(request_id);
    state_.host.emit(json{{"type", "status"}, {"state", "permission_pending"}});
    state_.host.open_prompt(request_id, frame);
    auto answer = state_.control.await_answer(request_id);
    state_.host.close_prompt(request_id);
    return answer;
  }

  ToolOutcome execute(const ToolCall& call, ToolKind kind) {
    const auto& settings = state_.settings;
    // Task tools change the session's list even when a script presets what the model reads.
    if (tasks::is_task_tool(call.name) && settings.task_lists) {
      tasks::ToolRun run = settings.task_lists->run_tool(settings.task_list_id, call.name, call.input);
      if (!call.hints.preset_result) return {std::move(run.content), run.is_error, std::move(run.structured)};
    }
    if (call.hints.preset_result) {
      const auto preset = lenient(*call.hints.preset_result, "preset result");
      // A preset without content gives an empty string.
      ToolOutcome outcome{preset["content"].present() ? preset["content"].raw() : json(""),
                          preset["isError"].boolean_or(false), std::nullopt};
      if (preset["toolUseResult"].present()) outcome.structured = preset["toolUseResult"].raw();
      return outcome;
    }
    if (kind == ToolKind::question) {
      // The answers are read from the call input, which the user's reply may have replaced in
      // run_call; missing answers become an empty object.
      const auto answers = lenient(call.input, call.name + " input")["answers"].object_or_empty();
      json structured = call.input;
      structured["answers"] = answers;
      return {json(answers_text(answers)), false, structured};
    }
    if (call.name == kAgentTool) return run_sub_agent(call);

    ToolContext context;
    context.work_dir = settings.work_dir;
    context.session_id = settings.session_id;
    context.budget = ToolBudget{&state_.control};
    context.session = settings.tool_session;
    context.before_change = settings.before_change;
    context.emit = [this](const json& frame) { state_.host.emit(frame); };
    context.settings = settings.user_settings;
    context.tool_use_id = call.id;
    context.task_lists = settings.task_lists;
    // Read-deny rules are loaded again here and filtered for this tool.
    context.read_denied = permissions::read_deny_filter(permissions::load_rules(settings.agent_home, settings.work_dir),
                                                        call.name, settings.work_dir);
    auto outcome = run_tool(call.name, call.input, context);
    // The after_tool hook runs only after ordinary tools, not after task, preset, question or
    // Agent calls.
    if (settings.after_tool) settings.after_tool();
    return outcome;
  }

  ToolOutcome run_sub_agent(const ToolCall& call) {
    const auto input = lenient(call.input, "Agent input");
    const auto prompt = input["prompt"].string_or("");
    if (prompt.empty()) return {json("Agent needs a \"prompt\" with the task."), true, std::nullopt};
    const auto started = std::chrono::steady_clock::now();
    const auto calls_before = state_.tool_calls;
    const auto& sub_model = state_.settings.subagent_model_id;
    // The sub-agent shares this TurnState, so its records, usage and tool count add to the turn's.
    // It uses the configured sub-agent model, or else this run's model.
    AgentRun sub(state_, call.id, prompt, sub_model.empty() ? model_id_ : sub_model);
    const auto outcome = sub.loop();
    if (outcome.end == RunOutcome::End::stopped) return {json(kInterrupted), true, std::nullopt};
    if (outcome.end == RunOutcome::End::failed)
      return {json("The sub-agent failed: " + outcome.error.message), true, std::nullopt};
    const auto report_text = outcome.final_text.empty() ? std::string("(The sub-agent finished without a report.)")
                                                        : outcome.final_text;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // totalToolUseCount is the change in the shared counter, so the calls of nested sub-agents
    // count too.
    return {json(report_text), false,
            json{{"status", "completed"},
                 {"prompt", prompt},
                 {"content", json::array({json{{"type", "text"}, {"text", report_text}}})},
                 {"totalDurationMs", elapsed.count()},
                 {"totalToolUseCount", state_.tool_calls - calls_before}}};
  }

  void report(const ToolCall& call, const ToolOutcome& outcome) {
    // Tool results are always persisted, including a sub-agent's, which are tagged with its parent
    // id.
    json block{{"type", "tool_result"}, {"tool_use_id", call.id}, {"content", outcome.content},
               {"is_error", outcome.is_error}};
    json stored{{"id", random_id("msg_")}, {"type", "user"}, {"content", json::array({block})}};
    if (outcome.structured) stored["toolUseResult"] = *outcome.structured;
    if (parent_) stored["parentToolUseId"] = *parent_;
    state_.record(stored);
    emit(json{{"type", "tool_result"}, {"toolUseId", call.id}, {"content", outcome.content}, {"isError", outcome.is_error}});
  }

  // A sub-agent's text and reasoning stay out of the stored transcript (the
  // chat shows its tool calls under the Agent card, and its report as the
  // Agent's result); its model still sees them.
  void record_assistant(json block) {
    const bool persist = !parent_ || block["type"] == "tool_use";
    json entry{{"id", message_id_}, {"type", "assistant"}, {"content", json::array({std::move(block)})},
               {"model", model_name_}};
    if (parent_) entry["parentToolUseId"] = *parent_;
    state_.record(std::move(entry), persist);
  }

  TurnState& state_;
  const std::optional<std::string> parent_;
  const std::string prompt_;
  const std::string model_id_;
  const std::string model_name_;
  const std::string system_;
  const json tools_;
  // Default-constructed for the main run.
  HistoryScope scope_;

  std::string message_id_;
  // Streaming state of the block being received; close_block resets it.
  Block block_ = Block::none;
  std::string block_text_;
  std::string block_signature_;
  std::string last_text_;
  std::optional<ToolCall> tool_;
  // Completed tool calls of the current response, waiting for run_tools.
  std::vector<ToolCall> calls_;
  json reported_usage_;
};

void finish_done(TurnState& state) {
  // The usage record has no id, and it is stored before the page is told the turn is idle and
  // complete.
  const auto usage = state.turn_usage();
  state.record(json{{"type", "usage"}, {"usage", usage}});
  state.host.transcript_changed();
  state.host.emit(json{{"type", "status"}, {"state", "idle"}});
  state.host.emit(json{{"type", "message_complete"}, {"usage", usage}});
}

void finish_error(TurnState& state, const ModelError& error) {
  // The error is stored in the transcript before the page sees it.
  state.record(json{{"type", "error"}, {"code", error.code}, {"message", error.message}});
  state.host.transcript_changed();
  state.host.emit(json{{"type", "error"}, {"message", error.message}, {"code", error.code}});
  state.host.emit(json{{"type", "status"}, {"state", "idle"}});
}

void finish(TurnState& state, const RunOutcome& outcome) {
  // A stopped run finishes like a done one, with usage and message_complete.
  if (outcome.end == RunOutcome::End::failed) return finish_error(state, outcome.error);
  finish_done(state);
}

void run_prompt(const UserTurn& turn, TurnState& state) {
  // The stored message keeps what the user typed plus the expanded form; the model gets the
  // expanded prompt when there is one.
  json stored{{"id", random_id("msg_")}, {"type", "user"}, {"content", user_message_content(turn)}};
  if (!turn.expanded_prompt.empty()) stored["expandedPrompt"] = turn.expanded_prompt;
  state.record(stored);
  state.host.transcript_changed();
  state.status("thinking", "Thinking");
  const auto& prompt = turn.expanded_prompt.empty() ? turn.content : turn.expanded_prompt;
  AgentRun run(state, std::nullopt, prompt, state.settings.model_id);
  const auto outcome = run.loop();
  // turn_ending runs after the loop and before the final records and frames.
  if (state.settings.turn_ending) state.settings.turn_ending();
  finish(state, outcome);
}

// A reply the server gives itself, shown and stored like the model's text.
void run_local_reply(const std::string& reply, TurnState& state) {
  state.status("streaming");
  state.host.emit(json{{"type", "content_start"}, {"blockType", "text"}});
  state.host.emit(json{{"type", "content_delta"}, {"text", reply}});
  state.record(json{{"id", random_id("msg_")}, {"type", "assistant"},
                    {"content", json::array({json{{"type", "text"}, {"text", reply}}})}, {"model", kLocalModelName}});
  // No request was made, so the usage comes out as zero input and output tokens.
  finish_done(state);
}

void run_compact(const UserTurn& turn, TurnState& state) {
  // The base request mirrors the main run's model, system prompt, history and tools, and it sizes
  // the window and preTokens. keep_current_turn is false, so the whole history is summarised.
  ModelRequest base;
  base.model_id = state.settings.model_id;
  base.provider_id = state.settings.provider_id;
  base.transcript_path = state.transcript.path();
  base.system = build_system_prompt(state.prompt_settings(false));
  base.messages = build_history(state.records);
  base.tools = main_tool_definitions();
  ModelError error;
  switch (compact_conversation(state, "manual", turn.argument, base, state.model.context_window(base), false, error)) {
    case CompactEnd::failed:
      return finish_error(state, error);
    case CompactEnd::nothing_to_do:
      return run_local_reply("There is nothing to compact yet.", state);
    case CompactEnd::compacted:
    // A stopped manual compaction still ends with usage and message_complete.
    case CompactEnd::stopped:
      return finish_done(state);
  }
}

}  // namespace

json user_message_content(const UserTurn& turn) {
  // Without any usable attachment, the content stays a plain string; otherwise the typed text, if
  // any, leads the blocks.
  json blocks = json::array();
  for (const auto& attachment : turn.attachments)
    if (auto block = attachment_block(attachment)) blocks.push_back(std::move(*block));
  if (blocks.empty()) return turn.content;
  if (!turn.content.empty()) blocks.insert(blocks.begin(), json{{"type", "text"}, {"text", turn.content}});
  return blocks;
}

RequestContext describe_request_context(const TurnSettings& settings) {
  // Describes the main run's context: its system prompt parts and tool definitions.
  return {system_prompt_parts(prompt_settings_for(settings, false)), main_tool_definitions()};
}

void run_turn(const UserTurn& turn, const TurnSettings& settings, Model& model, TurnHost& host,
              TranscriptWriter& transcript, TurnControl& control) {
  // Each turn starts from the records read from the transcript, so earlier turns carry over only
  // through what was persisted.
  TurnState state{settings, model, host, transcript, control, read_transcript_records(transcript.path())};
  switch (turn.kind) {
    case TurnKind::prompt:
      return run_prompt(turn, state);
    case TurnKind::compact:
      return run_compact(turn, state);
    case TurnKind::local_reply:
      return run_local_reply(turn.reply, state);
    case TurnKind::clear:
    case TurnKind::goal:
      return;  // the conversation's own business
  }
}

}  // namespace vesper::agent
