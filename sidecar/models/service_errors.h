#pragma once
// What a failed model request means for the user and for the retry loop.
// Every text names what the service answered in words (its own message when
// it sent one), never a bare status code, and never holds the credential:
// texts pass through redact() before they leave this module.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "models/connection.h"
#include "models/http_stream.h"

namespace vesper::models {

struct ServiceFailure {
  bool retryable = false;
  std::optional<int> status;  // the HTTP status, when there was one
  std::string type;           // the service's error type, or ours ("connection_error", ...)
  std::string code;           // the "error" frame's code: MODEL_AUTH_FAILED, MODEL_NOT_FOUND, ...
  std::string message;        // one sentence for the user
};

// A non-2xx answer. `model` is the model id the request named.
ServiceFailure describe_http_failure(long status, const std::string& body, const std::string& model,
                                     const Connection& connection);
// No answer, or a connection that broke or stalled mid-answer.
ServiceFailure describe_transport_failure(StreamEnd end, const std::string& transport_error, const Connection& connection);
// An error the service reported inside a 2xx stream (a Messages "error"
// event, whatever format it was translated from).
ServiceFailure describe_stream_error(const nlohmann::json& error_event, const Connection& connection);

// The service's own error type and message from an error body in any of the
// common shapes ({"error": {"type", "message"}}, {"error": "text"},
// {"message": ...}, plain text).
struct ServiceMessage {
  std::string type;
  std::string message;
};
ServiceMessage service_message(const std::string& body);

// `text` with every occurrence of the connection's key and token replaced.
std::string redact(std::string text, const Connection& connection);
// `text` with every occurrence of `secret` replaced by "[redacted]".
std::string without_secret(std::string text, const std::string& secret);

}  // namespace vesper::models
