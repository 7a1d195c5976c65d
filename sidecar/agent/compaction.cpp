/*
 * Decides when a model request no longer fits its context window and builds the request that asks
 * the model to summarise the conversation, plus the text that stands in for the history
 * afterwards. render flattens the messages into "User:" and "Assistant:" text, with tool inputs
 * and results shortened and images or documents as placeholders. summary_request keeps only the
 * tail of that text that fits the window's budget and adds the section instructions.
 */
#include "compaction.h"

#include <algorithm>

#include "history.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxPieceChars = 2000;  // per tool input or result in the summary's source text
constexpr int kSummaryOutputTokens = 8192;

// Example: a 2,500-character piece becomes its first 2,000 characters followed by " […]".
std::string shortened(std::string text) {
  if (text.size() <= kMaxPieceChars) return text;
  return text.substr(0, kMaxPieceChars) + " […]";
}

// Block types not handled here give an empty string, which render leaves out.
std::string block_text(const json& block) {
  const auto type = block.value("type", "");
  if (type == "text") return block.value("text", "");
  if (type == "image") return "[image]";
  if (type == "document") return "[document]";
  if (type == "tool_use")
    return "[called tool " + block.value("name", "") + " with " + shortened(block.value("input", json::object()).dump()) + "]";
  if (type == "tool_result") {
    // Tool result content is either a plain string or an array of blocks, rendered one per line.
    const auto& content = block.value("content", json(""));
    std::string text;
    if (content.is_string()) text = content.get<std::string>();
    else
      for (const auto& part : content) text += block_text(part) + "\n";
    return std::string(block.value("is_error", false) ? "[tool error: " : "[tool result: ") + shortened(text) + "]";
  }
  return {};
}

std::string render(const json& messages) {
  std::string text;
  for (const auto& message : messages) {
    // Any role other than "assistant" is labelled as the user.
    text += message.value("role", "") == "assistant" ? "Assistant:\n" : "User:\n";
    for (const auto& block : message.value("content", json::array())) {
      auto piece = block_text(block);
      if (!piece.empty()) text += piece + "\n";
    }
    text += "\n";
  }
  return text;
}

constexpr const char* kSummarizerSystem =
    "You summarise a coding session between a user and an AI coding agent so that the agent can continue the work "
    "with only your summary. Be precise and complete; prefer facts over narration.";

constexpr const char* kSummaryInstructions =
    "Write a summary of the conversation above with these sections:\n"
    "1. The user's requests and intent, in order, quoting exact wording where it matters.\n"
    "2. Key technical facts: files, functions, commands, decisions and constraints.\n"
    "3. Changes made so far (files and what changed) and their state (verified or not).\n"
    "4. Errors met and how they were resolved.\n"
    "5. Work still pending, and the very next step the agent was taking.\n"
    "Reply with the summary only.";

}  // namespace

std::int64_t request_tokens(const ModelRequest& request) {
  return estimate_text_tokens(request.system) + estimate_tokens(request.messages) + estimate_tokens(request.tools);
}

// The smaller of 20,000 tokens and a quarter of the window: 200,000 gives 20,000 and 32,000 gives
// 8,000.
std::int64_t output_reserve(std::int64_t context_window) { return std::min<std::int64_t>(20'000, context_window / 4); }

// Example: with a 200,000-token window, compaction is needed once the request is estimated above
// 180,000 tokens.
bool needs_compaction(const ModelRequest& request, std::int64_t context_window) {
  return request_tokens(request) > context_window - output_reserve(context_window);
}

ModelRequest summary_request(const ModelRequest& base, const json& messages, const std::string& instructions,
                             std::int64_t context_window) {
  ModelRequest request;
  request.prompt = std::string(kSummaryPrompt);
  request.model_id = base.model_id;
  request.provider_id = base.provider_id;
  request.transcript_path = base.transcript_path;
  request.system = kSummarizerSystem;
  request.max_output_tokens = kSummaryOutputTokens;

  std::string ask = kSummaryInstructions;
  if (!instructions.empty()) ask += "\nThe user asked to focus on: " + instructions;
  // Room for the source text: the window less the reply, the instructions and some slack, in characters.
  const auto budget_tokens = std::max<std::int64_t>(
      1000, context_window - std::min<std::int64_t>(kSummaryOutputTokens, context_window / 4) -
                estimate_text_tokens(ask) - estimate_text_tokens(kSummarizerSystem) - 500);
  const auto budget_chars = static_cast<std::size_t>(budget_tokens) * 3;  // below 4 per token, for safety
  auto source = render(messages);
  if (source.size() > budget_chars) {
    // Keeps the last budget_chars bytes, moving the cut forward past UTF-8 continuation bytes so
    // the kept text starts on a whole character.
    auto cut = source.size() - budget_chars;
    while (cut < source.size() && (static_cast<unsigned char>(source[cut]) & 0xC0) == 0x80) ++cut;  // whole characters
    source = "[… earlier conversation left out]\n" + source.substr(cut);
  }
  // A single user message: the conversation inside tags, then the instructions.
  request.messages = json::array(
      {json{{"role", "user"},
            {"content", json::array({json{{"type", "text"}, {"text", "<conversation>\n" + source + "</conversation>\n\n" + ask}}})}}});
  return request;
}

std::string summary_message_text(const std::string& summary, const std::string& trigger) {
  std::string text = std::string(kContinuationPreamble) + "\n\n" + summary;
  // After an automatic compaction the agent is told to carry on without questions; any other
  // trigger tells it to read files or ask again for lost details.
  if (trigger == "auto")
    text += "\n\nContinue the conversation from where it left off without asking the user any further questions. "
            "Continue with the last task that you were asked to work on.";
  else
    text += "\n\nIf you need specific details from before compaction (like exact code snippets, error messages, or "
            "content you generated), read the files or ask the user again.";
  return text;
}

}  // namespace vesper::agent
