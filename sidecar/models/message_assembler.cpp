/*
 * Turns Messages stream events into calls on the agent's ModelOutput while tracking which block is
 * open. Text and thinking deltas go out as they arrive. Tool input and thinking signatures are
 * gathered and handed over when their block stops. finish closes a tool call the stream left open
 * and reports token counts once, and only if the service sent a positive count. visible_ records
 * whether anything the user sees went out.
 */
#include "models/message_assembler.h"

#include <utility>

#include "common/json_reader.h"
#include "models/loose_json.h"

namespace vesper::models {

using nlohmann::json;

namespace {

constexpr std::size_t kInputExcerptBytes = 80;

// The start of a tool's raw input for an error text, cut between characters.
std::string input_excerpt(const std::string& raw) {
  if (raw.size() <= kInputExcerptBytes) return raw;
  std::size_t cut = kInputExcerptBytes;
  while (cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80) --cut;
  return raw.substr(0, cut) + "…";
}

}  // namespace

void MessageAssembler::merge_usage(const json& usage) {
  const auto fields = loose(usage);
  for (const char* key : {"input_tokens", "output_tokens", "cache_read_input_tokens", "cache_creation_input_tokens"}) {
    const auto value = fields[key];
    // message_delta repeats only what changed; a zero never hides a count seen before.
    if (value.present() && value.integer_or(0) > 0) {
      usage_[key] = value.integer_or(0);
      usage_seen_ = true;
    }
  }
}

void MessageAssembler::event(const json& event) {
  const auto fields = loose(event);
  const std::string type = fields["type"].string_or("");
  if (type == "message_start") {
    merge_usage(fields["message"]["usage"].object_or_empty());
  } else if (type == "content_block_start") {
    const auto block = fields["content_block"];
    const std::string kind = block["type"].string_or("");
    if (kind == "tool_use") {
      // A tool block opening while another is still open first closes the old one and reports its
      // input.
      end_tool();
      in_tool_ = true;
      saw_tool_use_ = true;
      visible_ = true;
      tool_input_.clear();
      output_.tool_use_start(block["id"].string_or(""), block["name"].string_or(""));
    } else if (kind == "text" && !block["text"].string_or("").empty()) {
      visible_ = true;
      output_.text(block["text"].string_or(""));
    } else if (kind == "thinking") {
      in_thinking_ = true;
      // The block's starting signature, which signature_delta events extend.
      signature_ = block["signature"].string_or("");
      const std::string thinking = block["thinking"].string_or("");
      if (!thinking.empty()) {
        visible_ = true;
        output_.thinking(thinking);
      }
    } else if (kind == "redacted_thinking") {
      const std::string data = block["data"].string_or("");
      // Redacted thinking is passed on but does not make the answer visible.
      if (!data.empty()) output_.redacted_thinking(data);
    }
  } else if (type == "content_block_delta") {
    const auto delta = fields["delta"];
    const std::string kind = delta["type"].string_or("");
    if (kind == "text_delta") {
      const std::string text = delta["text"].string_or("");
      if (text.empty()) return;
      visible_ = true;
      output_.text(text);
    } else if (kind == "thinking_delta") {
      const std::string thinking = delta["thinking"].string_or("");
      if (thinking.empty()) return;
      visible_ = true;
      output_.thinking(thinking);
    } else if (kind == "signature_delta" && in_thinking_) {
      signature_ += delta["signature"].string_or("");
    } else if (kind == "input_json_delta" && in_tool_) {
      const std::string piece = delta["partial_json"].string_or("");
      if (piece.empty()) return;
      tool_input_ += piece;
      output_.tool_input(piece);
    }
  } else if (type == "content_block_stop") {
    // Closes whichever block is open; the event's index is not checked.
    end_thinking();
    end_tool();
  } else if (type == "message_delta") {
    const std::string reason = fields["delta"]["stop_reason"].string_or("");
    // An event without a reason keeps the one seen before.
    if (!reason.empty()) stop_reason_ = reason;
    merge_usage(fields["usage"].object_or_empty());
  }
}

void MessageAssembler::end_thinking() {
  if (!in_thinking_) return;
  in_thinking_ = false;
  // A block cut off before its end has no valid signature; it stays unsigned.
  if (!signature_.empty()) output_.thinking_signature(std::exchange(signature_, std::string()));
}

void MessageAssembler::end_tool() {
  if (!in_tool_) return;
  in_tool_ = false;
  // No streamed input gives an empty object with no error.
  json input = json::object();
  agent::ToolCallHints hints;
  if (!tool_input_.empty()) {
    auto parsed = zelvo::json::parse(tool_input_);
    if (parsed.ok() && parsed.value.is_object()) {
      input = std::move(parsed.value);
    } else {
      // "[1,2]" parses but is not an object and takes the first text; "{\"a\":" does not parse and
      // takes the second.
      hints.input_error = std::string(parsed.ok() ? "The tool input was not a JSON object: "
                                                  : "The tool input was not valid JSON: ") +
                          input_excerpt(tool_input_);
    }
  }
  output_.tool_use_end(input, hints);
}

void MessageAssembler::finish() {
  // An open thinking block is closed here without sending the signature gathered so far.
  in_thinking_ = false;
  end_tool();
  // Without counts from the service the loop's own estimate stands.
  if (usage_reported_ || !usage_seen_) return;
  usage_reported_ = true;
  output_.usage(usage_);
}

}  // namespace vesper::models
