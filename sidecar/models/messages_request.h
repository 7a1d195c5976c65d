#pragma once
// The request body of the Messages format, built from what the agent loop
// asks for. The OpenAI formats start from this body too (see
// chat_translation.h, responses_translation.h), so every format sends the
// same conversation.

#include <string>

#include <nlohmann/json.hpp>

#include "agent/model.h"

namespace vesper::models {

// {model, messages, system?, tools?, max_tokens?, thinking?, stream: true}.
// With no history the single user prompt is sent. `max_tokens` is left out
// when the request does not set it (a format that needs it adds its default).
// Thinking blocks without a signature are dropped from the history: the
// service refuses unsigned ones, and they only repeat reasoning it already did.
// Thinking is left off when the tool loop under way has no signed reasoning
// to open its assistant message with (the service would refuse the request).
nlohmann::json messages_body(const agent::ModelRequest& request, const std::string& model);

// What the Messages format needs that the others do not: a max_tokens
// (default 16384, raised above a thinking budget) and the service's headers
// are added where the request goes out.
inline constexpr int kDefaultMaxTokens = 16384;
void ensure_max_tokens(nlohmann::json& body);

// The text of the last user message (for fakes, logs of tests, titles).
std::string last_user_text(const nlohmann::json& messages);

}  // namespace vesper::models
