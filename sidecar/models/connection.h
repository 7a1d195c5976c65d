// Where one model request goes and how it authenticates: the meeting point of
// the provider store (which resolves a session's choice into a Connection)
// and the wire clients (which speak each service's format over libcurl).
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "agent/model.h"

namespace vesper::agent {
class TurnControl;
}

namespace vesper::models {

enum class ApiFormat {
  hollin,            // the vendor's Messages format, spoken natively
  openai_chat,       // OpenAI chat completions, translated from and to Messages
  openai_responses,  // OpenAI responses, translated from and to Messages
};

// "hollin", "openai_chat", "openai_responses"; nullopt for anything else.
std::optional<ApiFormat> parse_api_format(const std::string& text);
const char* api_format_name(ApiFormat format);

struct Connection {
  ApiFormat format = ApiFormat::hollin;
  std::string base_url;    // as configured, e.g. "https://api.example.com/hollin" or "http://127.0.0.1:11434/v1"
  std::string api_key;     // Messages format: sent as "x-api-key" when not empty
  std::string auth_token;  // sent as "Authorization: Bearer" when not empty (the OpenAI formats use whichever is set)
  std::string model;       // the service's model id
  std::chrono::milliseconds connect_timeout{10'000};
};

struct RetryPolicy {
  int max_retries = 4;
  std::chrono::milliseconds first_delay{1'000};  // doubled after each attempt
  std::chrono::milliseconds max_delay{30'000};
};

// Streams one assistant message for `request` from the service behind
// `connection` into `output`, retrying what is worth retrying (each retry is
// announced through output.retry). Returns promptly, with the request
// aborted, once `control` is stopped. Errors carry what the service said,
// never the credential.
agent::ModelResult stream_message(const Connection& connection, const agent::ModelRequest& request,
                                  agent::ModelOutput& output, agent::TurnControl& control,
                                  const RetryPolicy& retry = {});

struct ProbeResult {
  bool success = false;
  long latency_ms = 0;
  std::string error;  // what went wrong, for the user; empty on success
};

// One minimal real request ("say ok", a handful of output tokens) to check a
// configuration end to end.
ProbeResult probe_connection(const Connection& connection, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vesper::models
