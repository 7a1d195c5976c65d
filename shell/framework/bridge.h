#pragma once
// The page side of the command bridge and its wire format.
//
// Page → shell: one JSON text {"key", "cmd", "args"} per invocation, posted to
// the "zelvo" script message handler, which answers the post's promise with
// {"ok": true, "payload": …} or {"ok": false, "error": "…"}.
// Shell → page: events are delivered by evaluating __ZELVO__.__emit(name, payload).
//
// Threading: pure functions; any thread.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/framework/command.h"

namespace zelvo::framework {

inline constexpr const char* kBridgeHandlerName = "zelvo";
inline constexpr const char* kAppOrigin = "zelvo://localhost";

struct BridgeRequest {
  std::string cmd;
  nlohmann::json args;
};

// A random per-launch key that the bootstrap script carries.
std::string make_bridge_key();

// The script injected at document start into the application's pages.
std::string bootstrap_script(const std::string& key);

// Nullopt with *error when the text is not a well-formed request with the key.
std::optional<BridgeRequest> parse_bridge_request(const std::string& text, const std::string& key, std::string* error);

// Whether a page address belongs to the embedded application.
bool is_app_page(const std::string& uri);

std::string bridge_answer(const CommandResult& result);

// JavaScript that hands one event to the page's listeners.
std::string event_script(const std::string& event, const nlohmann::json& payload);

// The same as a function body called with two string arguments, `event` and
// `payload` (the payload as JSON text, see event_payload_text): the payload is
// read by the page's JSON parser instead of being compiled as script source,
// which costs far more for large payloads such as a flood of terminal output.
inline constexpr const char* kEventFunctionBody =
    "if (window.__ZELVO__) window.__ZELVO__.__emit(event, JSON.parse(payload));";
std::string event_payload_text(const nlohmann::json& payload);

}  // namespace zelvo::framework
