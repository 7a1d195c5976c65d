// The local model proxy: a Messages-format endpoint on the server that
// answers through the active provider, translating to its format (OpenAI
// chat or responses) and back, so tools that speak only the Messages format
// can use any provider. The credential stays here: clients send a
// placeholder, the proxy sends the stored one.
//
//   POST /proxy/v1/messages               streamed (SSE) or whole answers
//   POST /proxy/v1/messages/count_tokens  an estimate ({input_tokens})
//
// The proxy does not retry: a failure before any content keeps the
// service's status, its retry and rate-limit headers and a Messages error
// body, so the client's own retry rules apply once, not on top of ours, and
// wait as long as the service asked. Access: loopback, or the H5 token.

#include <atomic>

#include "api/routes.h"
#include "common/json_reader.h"
#include "models/exchange.h"
#include "models/message_stream.h"

namespace vesper::api {
namespace {

using nlohmann::json;

// Each streamed answer holds a worker thread for its whole length; beyond
// this many at once the client is told to retry, so the rest of the API
// keeps its threads.
constexpr int kMaxConcurrentAnswers = 4;

std::string error_type_for_status(int status) {
  switch (status) {
    case 400:
      return "invalid_request_error";
    case 401:
      return "authentication_error";
    case 403:
      return "permission_error";
    case 404:
      return "not_found_error";
    case 413:
      return "request_too_large";
    case 429:
      return "rate_limit_error";
    case 529:
      return "overloaded_error";
    default:
      return "api_error";
  }
}

// An error event mid-stream has no status of its own: the service's type
// says what it was (an overload is worth retrying, other errors are not), as
// long as it is one the Messages format knows.
std::string messages_error_type(const models::ExchangeResult& result) {
  if (result.status) return error_type_for_status(*result.status);
  for (const char* known : {"invalid_request_error", "authentication_error", "permission_error", "not_found_error",
                            "request_too_large", "rate_limit_error", "overloaded_error"}) {
    if (result.error_type == known) return known;
  }
  return "api_error";
}

std::string error_body(const std::string& type, const std::string& message) {
  return json{{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}.dump();
}

http::Response messages_error(int status, const std::string& type, const std::string& message) {
  http::Response response;
  response.status = status;
  response.set_header("Content-Type", "application/json");
  response.body = error_body(type, message);
  return response;
}

// The status the client sees for a failed exchange: the service's own when
// it answered with an error, else 502 (it could not be reached or broke off).
int client_status(const models::ExchangeResult& result) {
  if (result.status && *result.status >= 400) return *result.status;
  return 502;
}

// The service's retry-after and rate-limit headers, as it sent them.
http::Response with_service_headers(http::Response response, const models::ExchangeResult& result) {
  for (const auto& [name, value] : result.rate_limit_headers) response.set_header(name, value);
  return response;
}

http::Response failed_answer(const models::ExchangeResult& result) {
  return with_service_headers(messages_error(client_status(result), messages_error_type(result), result.error->message), result);
}

http::Response busy_answer() {
  return messages_error(529, "overloaded_error", "The local proxy is busy; try again shortly.");
}

class AnswerSlot {
 public:
  explicit AnswerSlot(std::atomic<int>& count) : count_(count), held_(count.fetch_add(1) < kMaxConcurrentAnswers) {}
  ~AnswerSlot() { count_.fetch_sub(1); }
  bool held() const { return held_; }

 private:
  std::atomic<int>& count_;
  bool held_;
};

std::atomic<int> active_answers{0};

// A streamed answer's events on their way to the client, gathered while the
// service streams faster than one event per read: each hand-over to the
// network costs a thread wake-up and a send, which per token would make the
// relay far slower than the service. The exchange says when it has caught up
// with the service, so nothing waits here while the service is quiet; a cap
// keeps a long burst from being held back.
class EventBatch {
 public:
  explicit EventBatch(http::BodyWriter& out) : out_(out) {}

  void add(const json& event) {
    models::append_sse(pending_, event);
    if (pending_.size() >= kMaxBatchBytes) flush();
  }

  void flush() {
    if (pending_.empty()) return;
    client_gone_ = client_gone_ || !out_.write(pending_);
    pending_.clear();
  }

  bool client_gone() const { return client_gone_; }

 private:
  static constexpr std::size_t kMaxBatchBytes = 64 * 1024;
  http::BodyWriter& out_;
  std::string pending_;
  bool client_gone_ = false;
};

// A whole answer still goes through a body producer: it can watch the
// client while the service works, so a client that hangs up ends the
// request to the service and frees its slot at once. The answer itself is
// sent in one piece.
http::Response answer_whole(const models::Connection& connection, json body) {
  http::Response response;
  response.stream = [connection, body = std::move(body)](http::BodyWriter& out) {
    AnswerSlot slot(active_answers);
    if (!slot.held()) {
      out.answer_instead(busy_answer());
      return;
    }
    models::MessageCollector collector;
    models::ExchangeHooks hooks;
    hooks.stop_requested = [&out] { return out.client_left(); };
    const auto result = models::exchange_messages(
        connection, body, [&](const json& event) { collector.event(event); }, hooks, models::RetryPolicy{0, {}, {}});
    if (result.stopped) return;
    out.answer_instead(result.error ? failed_answer(result)
                                    : with_service_headers(http::json_response(200, collector.message()), result));
  };
  return response;
}

http::Response answer_streamed(const models::Connection& connection, json body) {
  http::Response response;
  response.set_header("Content-Type", "text/event-stream");
  response.set_header("Cache-Control", "no-cache");
  response.stream = [connection, body = std::move(body)](http::BodyWriter& out) {
    AnswerSlot slot(active_answers);
    if (!slot.held()) {
      out.answer_instead(busy_answer());
      return;
    }
    EventBatch batch(out);
    models::ExchangeHooks hooks;
    hooks.stop_requested = [&batch, &out] { return batch.client_gone() || out.client_left(); };
    hooks.caught_up = [&batch] { batch.flush(); };
    const auto result = models::exchange_messages(
        connection, body, [&batch](const json& event) { batch.add(event); }, hooks, models::RetryPolicy{0, {}, {}});
    batch.flush();
    if (!result.error || batch.client_gone()) return;
    if (out.unstarted()) {
      out.answer_instead(failed_answer(result));
    } else {
      out.write(models::to_sse(
          json{{"type", "error"}, {"error", {{"type", messages_error_type(result)}, {"message", result.error->message}}}}));
    }
  };
  return response;
}

// Roughly four characters a token: what clients use this for (deciding when
// to compact) needs an estimate, not the service's exact count.
http::Response count_tokens(const json& body) {
  std::size_t characters = 0;
  for (const char* field : {"system", "messages", "tools"}) {
    if (body.contains(field)) characters += body[field].dump().size();
  }
  return http::json_response(200, json{{"input_tokens", (characters + 3) / 4}});
}

}  // namespace

void add_proxy_routes(http::Router& router, Services& services) {
  const auto parse_body = [](const http::Request& request) -> std::optional<json> {
    auto parsed = zelvo::json::parse(request.body);
    if (!parsed.ok() || !parsed.value.is_object()) return std::nullopt;
    return std::move(parsed.value);
  };

  router.add("POST", "/proxy/v1/messages", [&services, parse_body](http::Request& request) {
    const auto body = parse_body(request);
    if (!body) return messages_error(400, "invalid_request_error", "The request body must be a JSON object.");
    if (!body->contains("messages") || !(*body)["messages"].is_array()) {
      return messages_error(400, "invalid_request_error", "messages: a list is required.");
    }
    const auto connection = services.active_connection ? services.active_connection() : std::nullopt;
    if (!connection) {
      return messages_error(503, "api_error", "No model provider is active; choose one under Settings → Providers.");
    }
    const bool streamed = body->contains("stream") && (*body)["stream"].is_boolean() && (*body)["stream"].get<bool>();
    return streamed ? answer_streamed(*connection, *body) : answer_whole(*connection, *body);
  });

  router.add("POST", "/proxy/v1/messages/count_tokens", [parse_body](http::Request& request) {
    const auto body = parse_body(request);
    if (!body) return messages_error(400, "invalid_request_error", "The request body must be a JSON object.");
    return count_tokens(*body);
  });
}

}  // namespace vesper::api
