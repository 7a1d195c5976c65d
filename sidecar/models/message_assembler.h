#pragma once
// Messages stream events → the agent's ModelOutput: text, thinking with its
// signature (given when the block ends), redacted thinking, tool calls with
// their streamed input (input that is not a JSON object is reported in the
// call's hints), and at the end the service's real token counts. Whatever
// format the service spoke, its answer arrives here as Messages events.
//
// Threading: one per model call, on the turn's thread.

#include <string>

#include <nlohmann/json.hpp>

#include "agent/model.h"

namespace vesper::models {

class MessageAssembler {
 public:
  explicit MessageAssembler(agent::ModelOutput& output) : output_(output) {}

  void event(const nlohmann::json& event);
  // Ends a tool call the stream left open and reports the usage seen so far.
  void finish();

  // Something the user can see went out (text, thinking or a tool call).
  bool visible() const { return visible_; }
  bool wants_tools() const { return saw_tool_use_ && (stop_reason_ == "tool_use" || stop_reason_.empty()); }
  const std::string& stop_reason() const { return stop_reason_; }
  const nlohmann::json& usage() const { return usage_; }

 private:
  void merge_usage(const nlohmann::json& usage);
  void end_thinking();
  void end_tool();

  agent::ModelOutput& output_;
  bool visible_ = false;
  bool saw_tool_use_ = false;
  bool in_tool_ = false;
  bool in_thinking_ = false;
  std::string signature_;  // of the open thinking block
  bool usage_reported_ = false;
  bool usage_seen_ = false;
  std::string tool_input_;
  std::string stop_reason_;
  nlohmann::json usage_ = nlohmann::json{{"input_tokens", 0},
                                         {"output_tokens", 0},
                                         {"cache_read_input_tokens", 0},
                                         {"cache_creation_input_tokens", 0}};
};

}  // namespace vesper::models
