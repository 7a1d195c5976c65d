#include "agent_loop.h"

#include <iostream>
#include <optional>
#include <vector>

#include "common/json_reader.h"

#include "ids.h"
#include "permission_policy.h"
#include "tasks/task_lists.h"
#include "tools.h"
#include "transcript.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using zelvo::json::JsonReader;

constexpr int kMaxRounds = 50;
constexpr std::size_t kCharsPerToken = 4;

const char* const kInterrupted = "The turn was stopped before this tool ran.";

// "data:image/png;base64,AAAA" → {media type, base64 payload}; nullopt when not a base64 data URL.
std::optional<std::pair<std::string, std::string>> split_data_url(const std::string& url) {
  const std::string_view prefix = "data:";
  const auto comma = url.find(',');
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

std::string answers_text(const json& answers) {
  std::string text = "The user answered:";
  for (const auto& [question, answer] : answers.items())
    text += "\n- " + question + " → " + (answer.is_string() ? answer.get<std::string>() : answer.dump());
  return text;
}

struct ToolCall {
  std::string id;
  std::string name;
  json input;
  ToolCallHints hints;
};

class TurnRunner final : public ModelOutput {
 public:
  TurnRunner(const UserTurn& turn, const TurnSettings& settings, Model& model, TurnHost& host,
             TranscriptWriter& transcript, TurnControl& control)
      : turn_(turn), settings_(settings), model_(model), host_(host), transcript_(transcript), control_(control),
        model_name_(model.name(settings.model_id)) {}

  void run() {
    record(json{{"id", random_id("msg_")}, {"type", "user"}, {"content", user_message_content(turn_)}});
    host_.transcript_changed();
    host_.emit(json{{"type", "status"}, {"state", "thinking"}, {"verb", "Thinking"}});
    input_chars_ = turn_.content.size();

    for (int round = 0; round < kMaxRounds; ++round) {
      message_id_ = random_id("msg_");
      ModelRequest request;
      request.prompt = turn_.content;
      request.round = round;
      request.model_id = settings_.model_id;
      request.transcript_path = transcript_.path();
      const auto result = model_.respond(request, *this, control_);
      close_block();
      if (control_.stopped()) return finish_stopped();
      if (result.error) return finish_error(*result.error);
      if (!result.wants_tools || calls_.empty()) return finish_done();
      if (!run_tools()) return finish_stopped();
      host_.emit(json{{"type", "status"}, {"state", "thinking"}, {"verb", "Thinking"}});
      input_chars_ += turn_.content.size();
    }
    finish_error({"CLI_ERROR", "The agent stopped after " + std::to_string(kMaxRounds) + " tool rounds."});
  }

  // ModelOutput
  void status(const std::string& state, const std::string& verb) override {
    json frame{{"type", "status"}, {"state", state}};
    if (!verb.empty()) frame["verb"] = verb;
    host_.emit(frame);
  }

  void thinking(std::string_view text) override {
    open_block(Block::thinking);
    block_text_ += text;
    output_chars_ += text.size();
    host_.emit(json{{"type", "thinking"}, {"text", text}});
  }

  void text(std::string_view delta) override {
    if (block_ != Block::text) {
      open_block(Block::text);
      host_.emit(json{{"type", "status"}, {"state", "streaming"}, {"tokens", output_tokens()}});
      host_.emit(json{{"type", "content_start"}, {"blockType", "text"}});
    }
    block_text_ += delta;
    output_chars_ += delta.size();
    host_.emit(json{{"type", "content_delta"}, {"text", delta}});
  }

  void tool_use_start(const std::string& tool_use_id, const std::string& tool_name) override {
    open_block(Block::tool);
    tool_ = ToolCall{tool_use_id, tool_name, json::object(), {}};
    host_.emit(json{{"type", "content_start"}, {"blockType", "tool_use"}, {"toolUseId", tool_use_id},
                    {"toolName", tool_name}});
  }

  void tool_input(std::string_view piece) override {
    output_chars_ += piece.size();
    host_.emit(json{{"type", "content_delta"}, {"toolInput", piece}});
  }

  void tool_use_end(const json& input, const ToolCallHints& hints) override {
    if (!tool_) return;
    tool_->input = input.is_object() ? input : json::object();
    tool_->hints = hints;
    complete_tool_use();
  }

  void retry(const RetryNotice& notice) override {
    json frame{{"type", "api_retry"}, {"attempt", notice.attempt}, {"maxRetries", notice.max_retries},
               {"retryDelayMs", notice.retry_delay_ms}};
    if (notice.error_status) frame["errorStatus"] = *notice.error_status;
    if (!notice.error_type.empty()) frame["errorType"] = notice.error_type;
    if (!notice.error_message.empty()) frame["errorMessage"] = notice.error_message;
    host_.emit(frame);
  }

  void usage(const json& usage) override { usage_override_ = usage; }

  void frame(const json& frame) override {
    close_block();
    const auto fields = lenient(frame, "frame");
    if (fields["type"].string_or("") == "system_notification" && fields["subtype"].string_or("") == "memory_saved") {
      record(json{{"id", random_id("msg_")}, {"type", "system"}, {"subtype", "memory_saved"},
                  {"content", fields["message"].string_or("")}, {"data", fields["data"].object_or_empty()}});
    }
    host_.emit(frame);
  }

  std::optional<json> request_computer_use(const json& request) override {
    close_block();
    const auto request_id = random_id("cu_");
    auto answer = ask(request_id, json{{"type", "computer_use_permission_request"}, {"requestId", request_id}, {"request", request}});
    if (answer) host_.emit(json{{"type", "status"}, {"state", "thinking"}, {"verb", "Thinking"}});
    return answer;
  }

 private:
  enum class Block { none, text, thinking, tool };

  void open_block(Block kind) {
    if (block_ == kind) return;
    close_block();
    block_ = kind;
  }

  // Records the block that was streaming. A tool call cut off mid-input is
  // recorded as interrupted so the chat never keeps a call without a result.
  void close_block() {
    const auto kind = std::exchange(block_, Block::none);
    auto text = std::exchange(block_text_, std::string());
    if (kind == Block::text && !text.empty()) record_assistant(json{{"type", "text"}, {"text", text}});
    if (kind == Block::thinking && !text.empty()) record_assistant(json{{"type", "thinking"}, {"thinking", text}});
    if (kind == Block::tool && tool_) {
      complete_tool_use();
    }
  }

  void complete_tool_use() {
    auto call = std::move(*tool_);
    tool_.reset();
    block_ = Block::none;
    host_.emit(json{{"type", "tool_use_complete"}, {"toolName", call.name}, {"toolUseId", call.id}, {"input", call.input}});
    record_assistant(json{{"type", "tool_use"}, {"id", call.id}, {"name", call.name}, {"input", call.input}});
    calls_.push_back(std::move(call));
  }

  // False when the turn was stopped while a tool waited or ran; calls that
  // never ran are reported as interrupted.
  bool run_tools() {
    auto calls = std::exchange(calls_, {});
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool reported = !control_.stopped() && run_tool(calls[i]);
      if (!reported || control_.stopped()) {
        for (std::size_t rest = reported ? i + 1 : i; rest < calls.size(); ++rest)
          report(calls[rest], {json(kInterrupted), true, {}});
        return false;
      }
    }
    return true;
  }

  // False when the turn was stopped before the call got its result.
  bool run_tool(ToolCall& call) {
    const auto kind = classify_tool(call.name);
    const auto decision = decide_permission(host_.permission_mode(), kind, host_.allowed_for_session(call.name),
                                            call.hints.always_ask);
    if (decision.gate == Gate::deny) {
      report(call, {json(decision.reason), true, {}});
      return true;
    }
    if (decision.gate == Gate::ask) {
      const auto answer = ask_permission(call);
      if (!answer) return false;
      const auto reply = lenient(*answer, "permission answer");
      if (!reply["allowed"].boolean_or(false)) {
        report(call, {json("The user denied permission to use " + call.name + "."), true, {}});
        return true;
      }
      if (reply["rule"].string_or("") == "always") host_.allow_for_session(call.name);
      if (reply["updatedInput"].is_object()) call.input = reply["updatedInput"].raw();
    }
    host_.emit(json{{"type", "status"}, {"state", "tool_executing"}, {"verb", "Running"}});
    report(call, execute(call, kind));
    return true;
  }

  std::optional<json> ask_permission(const ToolCall& call) {
    const auto request_id = random_id("perm_");
    json frame{{"type", "permission_request"}, {"requestId", request_id}, {"toolName", call.name},
               {"toolUseId", call.id}, {"input", call.input}};
    const auto description = !call.hints.description.empty()
                                  ? call.hints.description
                                  : lenient(call.input, call.name + " input")["description"].string_or("");
    if (!description.empty()) frame["description"] = description;
    return ask(request_id, frame);
  }

  // Waits for the user's answer; nullopt when the turn is stopped first.
  std::optional<json> ask(const std::string& request_id, const json& frame) {
    control_.expect_answer(request_id);
    host_.emit(json{{"type", "status"}, {"state", "permission_pending"}});
    host_.open_prompt(request_id, frame);
    auto answer = control_.await_answer(request_id);
    host_.close_prompt(request_id);
    return answer;
  }

  ToolOutcome execute(const ToolCall& call, ToolKind kind) const {
    // Task tools change the session's list even when a script presets what the model reads.
    if (tasks::is_task_tool(call.name) && settings_.task_lists) {
      tasks::ToolRun run = settings_.task_lists->run_tool(settings_.task_list_id, call.name, call.input);
      if (!call.hints.preset_result) return {std::move(run.content), run.is_error, std::move(run.structured)};
    }
    if (call.hints.preset_result) {
      const auto preset = lenient(*call.hints.preset_result, "preset result");
      ToolOutcome outcome{preset["content"].present() ? preset["content"].raw() : json(""),
                          preset["isError"].boolean_or(false), std::nullopt};
      if (preset["toolUseResult"].present()) outcome.structured = preset["toolUseResult"].raw();
      return outcome;
    }
    if (kind == ToolKind::question) {
      const auto answers = lenient(call.input, call.name + " input")["answers"].object_or_empty();
      json structured = call.input;
      structured["answers"] = answers;
      return {json(answers_text(answers)), false, structured};
    }
    return run_builtin_tool(call.name, call.input, settings_.work_dir, ToolBudget{&control_});
  }

  void report(const ToolCall& call, const ToolOutcome& outcome) {
    json block{{"type", "tool_result"}, {"tool_use_id", call.id}, {"content", outcome.content},
               {"is_error", outcome.is_error}};
    json stored{{"id", random_id("msg_")}, {"type", "user"}, {"content", json::array({block})}};
    if (outcome.structured) stored["toolUseResult"] = *outcome.structured;
    record(stored);
    input_chars_ += outcome.content.dump().size();
    host_.emit(json{{"type", "tool_result"}, {"toolUseId", call.id}, {"content", outcome.content},
                    {"isError", outcome.is_error}});
  }

  void finish_done() {
    const auto usage = turn_usage();
    record(json{{"type", "usage"}, {"usage", usage}});
    host_.transcript_changed();
    host_.emit(json{{"type", "status"}, {"state", "idle"}});
    host_.emit(json{{"type", "message_complete"}, {"usage", usage}});
  }

  void finish_stopped() {
    for (const auto& call : std::exchange(calls_, {})) report(call, {json(kInterrupted), true, {}});
    finish_done();
  }

  void finish_error(const ModelError& error) {
    for (const auto& call : std::exchange(calls_, {})) report(call, {json(kInterrupted), true, {}});
    record(json{{"type", "error"}, {"code", error.code}, {"message", error.message}});
    host_.transcript_changed();
    host_.emit(json{{"type", "error"}, {"message", error.message}, {"code", error.code}});
    host_.emit(json{{"type", "status"}, {"state", "idle"}});
  }

  json turn_usage() const {
    json usage{{"input_tokens", (input_chars_ + kCharsPerToken - 1) / kCharsPerToken}, {"output_tokens", output_tokens()}};
    if (usage_override_.is_object())
      for (const auto& [key, value] : usage_override_.items()) usage[key] = value;
    return usage;
  }

  std::size_t output_tokens() const { return (output_chars_ + kCharsPerToken - 1) / kCharsPerToken; }

  void record_assistant(json block) {
    record(json{{"id", message_id_}, {"type", "assistant"}, {"content", json::array({std::move(block)})},
                {"model", model_name_}});
  }

  void record(json entry) {
    entry["timestamp"] = now_iso8601();
    transcript_.append(entry);
  }

  const UserTurn& turn_;
  const TurnSettings& settings_;
  Model& model_;
  TurnHost& host_;
  TranscriptWriter& transcript_;
  TurnControl& control_;
  const std::string model_name_;

  std::string message_id_;
  Block block_ = Block::none;
  std::string block_text_;
  std::optional<ToolCall> tool_;
  std::vector<ToolCall> calls_;
  std::size_t input_chars_ = 0;
  std::size_t output_chars_ = 0;
  json usage_override_;
};

}  // namespace

json user_message_content(const UserTurn& turn) {
  json blocks = json::array();
  for (const auto& attachment : turn.attachments)
    if (auto block = attachment_block(attachment)) blocks.push_back(std::move(*block));
  if (blocks.empty()) return turn.content;
  if (!turn.content.empty()) blocks.insert(blocks.begin(), json{{"type", "text"}, {"text", turn.content}});
  return blocks;
}

void run_turn(const UserTurn& turn, const TurnSettings& settings, Model& model, TurnHost& host,
              TranscriptWriter& transcript, TurnControl& control) {
  TurnRunner(turn, settings, model, host, transcript, control).run();
}

}  // namespace vesper::agent
