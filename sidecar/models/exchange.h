#pragma once
// One model request from a Messages body to Messages events, whatever the
// service speaks: the body is translated for the connection's format, sent,
// and the answer decoded back, with retries for what is worth retrying.
// Shared by the agent's wire client and the /proxy route.
//
// Retries (429, 5xx, 529 or "overloaded", a dropped connection, an error
// event mid-stream) happen only while nothing of the answer went out: the
// events before the first content block are held back until content comes,
// so a retried attempt never repeats a message start. Once content went out,
// a failure ends the exchange with an error and what was streamed stands.
//
// Threading: blocks the calling thread; any thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/model.h"
#include "models/connection.h"
#include "models/message_stream.h"

namespace vesper::models {

struct ExchangeHooks {
  std::function<bool()> stop_requested = [] { return false; };
  std::function<void(const agent::RetryNotice&)> on_retry = [](const agent::RetryNotice&) {};
  std::chrono::milliseconds stall_timeout{120'000};
  // Everything the service sent so far went to the sink and the exchange
  // waits for more (see post_streaming): a sink that gathers events passes
  // them on here.
  std::function<void()> caught_up = [] {};
};

struct ExchangeResult {
  bool completed = false;  // the service said the message was done
  bool stopped = false;    // stop_requested ended it
  std::optional<agent::ModelError> error;
  std::optional<int> status;  // the service's HTTP status behind the error, when there was one
  std::string error_type;     // the service's error type, or ours ("connection_error", ...)
  // The last answer's retry and rate-limit headers (see StreamOutcome), for a relay.
  std::vector<std::pair<std::string, std::string>> rate_limit_headers;
};

// `messages_body` is a Messages request (model, messages, system, tools, ...);
// its "model" is used when set, else the connection's. Events go to `sink`.
ExchangeResult exchange_messages(const Connection& connection, nlohmann::json messages_body,
                                 const MessageEventSink& sink, const ExchangeHooks& hooks, const RetryPolicy& retry);

// The body that goes on the wire for the connection's format.
std::string wire_body(const Connection& connection, const nlohmann::json& messages_body);

// Delay before retry `attempt` (1-based): the first delay doubled per
// attempt, at least what the service asked for, at most the policy's cap.
std::chrono::milliseconds retry_delay(const RetryPolicy& retry, int attempt, std::chrono::milliseconds asked);

}  // namespace vesper::models
