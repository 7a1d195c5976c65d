// Compaction: when a conversation nears the model's context window (or the
// user asks with "/compact"), older turns are replaced, for the model only,
// by a summary the model writes. The transcript keeps everything; the summary
// is recorded as a user message flagged `isCompactSummary` (see history.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "model.h"

namespace vesper::agent {

inline constexpr std::string_view kCompactingVerb = "Compacting conversation";
inline constexpr std::string_view kSummaryPrompt = "Summarize the conversation so far";

// Tokens a request is expected to take: system prompt, messages and tools.
std::int64_t request_tokens(const ModelRequest& request);
// Kept free below the window for the reply.
std::int64_t output_reserve(std::int64_t context_window);
bool needs_compaction(const ModelRequest& request, std::int64_t context_window);

// The request that asks the model for a summary of `messages` (Messages wire
// shape), written out as plain text and cut from the front to fit the window.
ModelRequest summary_request(const ModelRequest& base, const nlohmann::json& messages, const std::string& instructions,
                             std::int64_t context_window);

// The stored summary text: the continuation preamble, the summary, and a
// closing line that says how to go on ("manual": after /compact; "auto": mid-work).
std::string summary_message_text(const std::string& summary, const std::string& trigger);

// Collects the text of a summary reply; retries are passed on so the user sees them.
class SummaryCollector final : public ModelOutput {
 public:
  explicit SummaryCollector(std::function<void(const RetryNotice&)> on_retry) : on_retry_(std::move(on_retry)) {}
  const std::string& summary() const { return text_; }
  const nlohmann::json& reported_usage() const { return usage_; }

  void status(const std::string&, const std::string&) override {}
  void thinking(std::string_view) override {}
  void text(std::string_view delta) override { text_ += delta; }
  void tool_use_start(const std::string&, const std::string&) override {}
  void tool_input(std::string_view) override {}
  void tool_use_end(const nlohmann::json&, const ToolCallHints&) override {}
  void retry(const RetryNotice& notice) override {
    if (on_retry_) on_retry_(notice);
  }
  void usage(const nlohmann::json& usage) override { usage_ = usage; }
  void frame(const nlohmann::json&) override {}
  std::optional<nlohmann::json> request_computer_use(const nlohmann::json&) override { return std::nullopt; }

 private:
  std::function<void(const RetryNotice&)> on_retry_;
  std::string text_;
  nlohmann::json usage_;
};

}  // namespace vesper::agent
