/*
 * Turns a failed model request into a ServiceFailure with a code, an error type, a retry decision
 * and one sentence for the user. service_message extracts the service's own type and message from
 * an error body. The describe functions then classify by HTTP status, by how the transport ended,
 * or by the stream error type. Each resulting sentence passes through redact, which replaces the
 * connection's key and token before the failure is returned.
 */
#include "models/service_errors.h"

#include <algorithm>

#include "models/loose_json.h"
#include "models/wire_endpoint.h"

namespace vesper::models {
namespace {

using nlohmann::json;

// The limit is counted in bytes of the collapsed text, before the "…" is added.
constexpr std::size_t kMaxMessageChars = 400;

// Runs of white space become one space, and leading and trailing white space disappear, because a
// space is written only before a later visible character. For example, "  a\n\n b  " becomes "a
// b".
std::string clipped(std::string text) {
  // Collapse white space so an HTML or pretty-printed body reads as one line.
  std::string flat;
  bool space = false;
  for (char c : text) {
    const bool is_space = c == ' ' || c == '\n' || c == '\r' || c == '\t';
    if (is_space) {
      space = !flat.empty();
      continue;
    }
    if (space) flat += ' ';
    space = false;
    flat += c;
  }
  if (flat.size() > kMaxMessageChars) {
    std::size_t cut = kMaxMessageChars;
    while (cut > 0 && (static_cast<unsigned char>(flat[cut]) & 0xC0) == 0x80) --cut;  // not inside a UTF-8 sequence
    flat = flat.substr(0, cut) + "…";
  }
  return flat;
}

std::string with_detail(const std::string& sentence, const std::string& detail) {
  // This gives "X." with no detail, or "X: detail" with one.
  if (detail.empty()) return sentence + ".";
  return sentence + ": " + detail;
}

bool looks_like_html(const std::string& body) {
  const auto start = body.find_first_not_of(" \r\n\t");
  return start != std::string::npos && body[start] == '<';
}

}  // namespace

ServiceMessage service_message(const std::string& body) {
  ServiceMessage found;
  const auto parsed = zelvo::json::parse(body);
  // The type comes from error.type, then error.code, then the root type. The message comes from
  // error.message or a string error, then the root message, then the root detail. A type of
  // "error" is cleared. An unparsable body is used verbatim unless it is HTML, which yields no
  // message.
  if (parsed.ok()) {
    const auto root = loose(parsed.value);
    const auto error = root["error"];
    if (error.is_object()) {
      found.type = error["type"].string_or("");
      if (found.type.empty()) found.type = error["code"].string_or("");
      found.message = error["message"].string_or("");
    } else if (error.is_string()) {
      found.message = error.string_or("");
    }
    if (found.message.empty()) found.message = root["message"].string_or(root["detail"].string_or(""));
    if (found.type.empty()) found.type = root["type"].string_or("");
    if (found.type == "error") found.type.clear();
  } else if (!looks_like_html(body)) {
    found.message = body;
  }
  found.message = clipped(found.message);
  return found;
}

ServiceFailure describe_http_failure(long status, const std::string& body, const std::string& model,
                                     const Connection& connection) {
  const ServiceMessage said = service_message(body);
  ServiceFailure failure;
  failure.status = static_cast<int>(status);
  failure.type = said.type;
  const std::string detail = said.message;
  const std::string address = displayable_address(connection.base_url);
  const std::string code = " (HTTP " + std::to_string(status) + ")";
  // The order of the checks matters. A 500 whose type is overloaded_error becomes
  // MODEL_OVERLOADED, while a 429 with that type stays MODEL_RATE_LIMITED. For example, a 401 with
  // no body reads "Authentication failed (HTTP 401); check the API key or token."
  if (status == 401 || status == 403) {
    failure.code = "MODEL_AUTH_FAILED";
    if (failure.type.empty()) failure.type = "authentication_error";
    failure.message = with_detail("Authentication failed" + code + "; check the API key or token", detail);
  } else if (status == 404) {
    failure.code = "MODEL_NOT_FOUND";
    if (failure.type.empty()) failure.type = "not_found_error";
    failure.message =
        with_detail("Unknown model \"" + model + "\" or wrong base address " + address + code, detail);
  } else if (status == 429) {
    failure.code = "MODEL_RATE_LIMITED";
    failure.retryable = true;
    if (failure.type.empty()) failure.type = "rate_limit_error";
    failure.message = with_detail("The service is rate limiting requests" + code, detail);
  } else if (status == 529 || failure.type == "overloaded_error") {
    failure.code = "MODEL_OVERLOADED";
    failure.retryable = true;
    if (failure.type.empty()) failure.type = "overloaded_error";
    failure.message = with_detail("The service is overloaded" + code, detail);
  } else if (status >= 500 || status == 408) {
    failure.code = "MODEL_SERVER_ERROR";
    failure.retryable = true;
    if (failure.type.empty()) failure.type = "api_error";
    failure.message = with_detail("The service failed" + code, detail);
  } else if (status == 400 || status == 413 || status == 422) {
    failure.code = "MODEL_BAD_REQUEST";
    if (failure.type.empty()) failure.type = "invalid_request_error";
    failure.message = with_detail("The service refused the request" + code, detail);
  } else {
    failure.code = "MODEL_ERROR";
    if (failure.type.empty()) failure.type = "api_error";
    failure.message = with_detail("The service answered with an error" + code, detail);
  }
  failure.message = redact(failure.message, connection);
  return failure;
}

ServiceFailure describe_transport_failure(StreamEnd end, const std::string& transport_error, const Connection& connection) {
  ServiceFailure failure;
  const std::string address = displayable_address(connection.base_url);
  // An unreachable service is not retried, but a dropped connection is.
  if (end == StreamEnd::unreachable) {
    failure.code = "MODEL_UNREACHABLE";
    failure.type = "connection_error";
    failure.message = with_detail("Could not reach the service at " + address, transport_error);
  } else if (end == StreamEnd::dropped) {
    failure.code = "MODEL_CONNECTION_DROPPED";
    failure.type = "connection_error";
    failure.retryable = true;
    failure.message = with_detail("The connection to the service at " + address + " dropped", transport_error);
  } else {
    failure.code = "MODEL_ERROR";
    failure.type = "connection_error";
    failure.message = with_detail("The request to the service at " + address + " failed", transport_error);
  }
  failure.message = redact(failure.message, connection);
  return failure;
}

ServiceFailure describe_stream_error(const json& error_event, const Connection& connection) {
  // The event is serialized and read with service_message, so its nested error.type and
  // error.message are found the same way as in an HTTP body.
  const ServiceMessage said = service_message(error_event.dump());
  ServiceFailure failure;
  failure.type = said.type.empty() ? "api_error" : said.type;
  const bool overloaded = failure.type == "overloaded_error";
  // With no type, the error defaults to api_error, so an unexplained stream error is retried.
  failure.retryable = overloaded || failure.type == "api_error" || failure.type == "rate_limit_error";
  failure.code = overloaded ? "MODEL_OVERLOADED" : failure.type == "rate_limit_error" ? "MODEL_RATE_LIMITED" : "MODEL_ERROR";
  failure.message = with_detail(overloaded ? "The service is overloaded" : "The service reported an error", said.message);
  failure.message = redact(failure.message, connection);
  return failure;
}

std::string redact(std::string text, const Connection& connection) {
  // Both the API key and the auth token are replaced, each only when it is 8 characters or longer.
  for (const std::string* secret : {&connection.api_key, &connection.auth_token}) {
    // Very short values ("x", "dummy") are placeholders; replacing them would mangle words.
    if (secret->size() >= 8) text = without_secret(std::move(text), *secret);
  }
  return text;
}

std::string without_secret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  static const std::string kReplacement = "[redacted]";
  // Searching on after the replacement: a secret that is part of it must not match again.
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kReplacement.size())) {
    text.replace(at, secret.size(), kReplacement);
  }
  return text;
}

}  // namespace vesper::models
