#pragma once
// What the fake model service refuses, as the real services do: a request
// whose conversation a service would answer with 400 invalid_request_error.
// Private to the fake, and tested on its own.
//
// Messages format: the first message is the user's, roles alternate, no
// message is empty and no text block is only white space; every tool_use
// has a unique id, an object input and its tool_result in the very next user
// message, where the results come before anything else; a tool_result
// answers a tool_use of the assistant message right before it; every
// thinking block carries the signature this service gave it (redacted
// thinking its data); with thinking on, an assistant message whose calls the
// last user message answers opens with its thinking.
// OpenAI chat: every tool_calls id is answered by a "tool" message before
// the next assistant or user message; a "tool" message answers a call of the
// assistant message before it.
// OpenAI responses: every function_call has one function_call_output after
// it, and every output follows its call.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "testing/fake_model_wire.h"

namespace vesper::testing::fake_wire {

struct Rejection {
  std::string message;  // the service's words
  std::string param;    // where in the request (OpenAI formats name it)
};

// nullopt when a real service would take the request.
std::optional<Rejection> check_request(Format format, const nlohmann::json& body);

// The request turns extended thinking on (Messages format).
bool asks_for_thinking(const nlohmann::json& body);

// What this service signs a thinking block with, and the opaque data of the
// redacted thinking it sends: both depend on the content, so a block sent
// back changed (or someone else's) is refused.
std::string thinking_signature(std::string_view thinking);
std::string redacted_thinking_data(std::string_view seed);
bool is_redacted_thinking_data(std::string_view data);

}  // namespace vesper::testing::fake_wire
