/*
 * Runs one Messages exchange against any supported service, with retries. exchange_messages
 * translates the body once, then on each attempt posts it, parses SSE bytes, decodes them into
 * Messages events and passes them through a HeldBackSink to the caller. The held-back sink decides
 * whether a retry is still possible: while only message_start and pings have arrived the caller
 * has seen nothing, so a failed attempt can be thrown away. Each failure is classified into a
 * ServiceFailure, and its retryable flag, the attempt count and the RetryPolicy decide between
 * waiting and retrying or returning the error.
 */
#include "models/exchange.h"

#include <memory>
#include <thread>
#include <vector>

#include "models/chat_translation.h"
#include "models/http_stream.h"
#include "models/loose_json.h"
#include "models/messages_request.h"
#include "models/responses_translation.h"
#include "models/service_errors.h"
#include "models/sse_parser.h"
#include "models/wire_endpoint.h"

namespace vesper::models {

using nlohmann::json;

namespace {

// The hollin format, and any value not listed, gets the native Messages decoder, which needs no
// model name.
std::unique_ptr<StreamDecoder> decoder_for(ApiFormat format, MessageEventSink sink, const std::string& model) {
  switch (format) {
    case ApiFormat::openai_chat:
      return std::make_unique<ChatStreamDecoder>(std::move(sink), model);
    case ApiFormat::openai_responses:
      return std::make_unique<ResponsesStreamDecoder>(std::move(sink), model);
    case ApiFormat::hollin:
      break;
  }
  return std::make_unique<MessagesDecoder>(std::move(sink));
}

// Holds back the events before the first content block (message_start,
// pings) so a retried attempt can start over unseen.
class HeldBackSink {
 public:
  explicit HeldBackSink(const MessageEventSink& sink) : sink_(sink) {}

  // Error events are kept for the caller's failure handling and never passed to the sink.
  void operator()(const json& event) {
    const std::string_view type = event_type(event);
    if (type == "error") {
      error_ = event;
      return;
    }
    if (!released_ && (type == "message_start" || type == "ping")) {
      held_.push_back(event);
      return;
    }
    // The first event that is neither held nor an error flushes the held events in order ahead of
    // itself.
    release();
    sink_(event);
  }

  void release() {
    if (released_) return;
    released_ = true;
    for (const json& event : held_) sink_(event);
    held_.clear();
  }

  bool released() const { return released_; }
  const std::optional<json>& error() const { return error_; }

 private:
  // Only a reference is stored, so the sink passed in must outlive this object.
  const MessageEventSink& sink_;
  std::vector<json> held_;
  bool released_ = false;
  std::optional<json> error_;
};

agent::ModelError error_of(const ServiceFailure& failure) { return {failure.code, failure.message}; }

// The service answered, but not in the format it speaks: a fault on its side
// (or a proxy's), not a connection that dropped.
ServiceFailure malformed_answer(const std::string& detail) {
  // Not retryable: an answer in the wrong shape would most likely come back the same way.
  return ServiceFailure{false, std::nullopt, "api_error", "MODEL_ERROR",
                        "The service sent a malformed answer (" + detail + ")."};
}

ExchangeResult stopped() {
  ExchangeResult result;
  result.stopped = true;
  return result;
}

// Sleeps in short slices; false when a stop came first.
bool wait_unless_stopped(std::chrono::milliseconds delay, const std::function<bool()>& stop_requested) {
  const auto until = std::chrono::steady_clock::now() + delay;
  while (std::chrono::steady_clock::now() < until) {
    if (stop_requested()) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(20),
                                                                                until - std::chrono::steady_clock::now()));
  }
  // Checks once more after the full delay, so a stop that arrives in the last slice still wins.
  return !stop_requested();
}

}  // namespace

std::string wire_body(const Connection& connection, const json& messages_body) {
  switch (connection.format) {
    case ApiFormat::openai_chat:
      // The replace handler writes invalid UTF-8 in strings as U+FFFD instead of throwing while
      // serialising.
      return chat_request_from_messages(messages_body).dump(-1, ' ', false, json::error_handler_t::replace);
    case ApiFormat::openai_responses:
      return responses_request_from_messages(messages_body).dump(-1, ' ', false, json::error_handler_t::replace);
    case ApiFormat::hollin:
      break;
  }
  // The native format sends the body almost as it is: a copy with max_tokens ensured and streaming
  // switched on.
  json body = messages_body;
  ensure_max_tokens(body);
  body["stream"] = true;
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::chrono::milliseconds retry_delay(const RetryPolicy& retry, int attempt, std::chrono::milliseconds asked) {
  auto delay = retry.first_delay;
  // Example with a 1 s first delay and a 30 s cap: attempts 1 to 4 wait 1, 2, 4 and 8 s; a larger
  // server-requested delay replaces this, and the result never exceeds the cap.
  for (int i = 1; i < attempt && delay < retry.max_delay; ++i) delay *= 2;
  if (asked > delay) delay = asked;
  return std::min(delay, retry.max_delay);
}

ExchangeResult exchange_messages(const Connection& connection, json messages_body, const MessageEventSink& sink,
                                 const ExchangeHooks& hooks, const RetryPolicy& retry) {
  // The model named in the body wins; the connection's model fills it in when missing, and it is
  // written back so every wire format carries it.
  std::string model = loose(messages_body)["model"].string_or("");
  if (model.empty()) model = connection.model;
  messages_body["model"] = model;

  StreamingPost post;
  post.url = endpoint_url(connection);
  post.headers = request_headers(connection);
  post.body = wire_body(connection, messages_body);
  post.connect_timeout = connection.connect_timeout;
  post.stall_timeout = hooks.stall_timeout;

  for (int attempt = 0;; ++attempt) {
    // Each attempt gets a new sink wrapper, decoder and parser, so nothing from a failed attempt
    // leaks into the next.
    HeldBackSink held(sink);
    const auto forward = [&held](const json& event) { held(event); };
    auto decoder = decoder_for(connection.format, forward, model);
    SseParser parser;
    const auto on_event = [&](const SseEvent& event) { decoder->event(event); };
    const StreamOutcome outcome = post_streaming(
        post,
        [&](std::string_view bytes) {
          // A stream-level error or an unreadable event stops reading: nothing useful follows it.
          return parser.feed(bytes, on_event) && !held.error() && !decoder->malformed();
        },
        hooks.stop_requested, hooks.caught_up);
    // A stop reported by the transport counts as the user's stop only when stop_requested agrees;
    // otherwise reading was stopped by the callback above.
    if (outcome.end == StreamEnd::stopped && hooks.stop_requested()) return stopped();
    if (outcome.end == StreamEnd::finished || outcome.end == StreamEnd::stopped) {
      // Flushes any partial last event, so a stream that closed without a trailing blank line can
      // still complete.
      parser.finish(on_event);
      decoder->finish();
    }

    std::optional<ServiceFailure> failure;
    // The checks run in priority order: a stream error event, then unreadable JSON, then a 2xx
    // stream that did not complete, then an HTTP error status, then a transport failure.
    if (held.error()) {
      failure = describe_stream_error(*held.error(), connection);
    } else if (decoder->malformed()) {
      failure = malformed_answer("an event was not valid JSON");
    } else if (outcome.end == StreamEnd::finished && outcome.status >= 200 && outcome.status < 300) {
      if (decoder->complete()) {
        held.release();
        ExchangeResult done;
        done.completed = true;
        done.rate_limit_headers = outcome.rate_limit_headers;
        return done;
      }
      if (parser.failed()) {
        failure = malformed_answer("an event was too large");
      } else if (parser.saw_unreadable_line()) {
        failure = malformed_answer("a line was not part of an event");
      } else {
        failure = describe_transport_failure(StreamEnd::dropped, "the answer ended before the service said it was done",
                                             connection);
      }
    } else if (outcome.end == StreamEnd::finished) {
      failure = describe_http_failure(outcome.status, outcome.error_body, model, connection);
    } else {
      failure = describe_transport_failure(outcome.end, outcome.transport_error, connection);
    }

    // Once any event has reached the caller, a retry would duplicate output, so only a failure
    // before release can be retried.
    const bool can_retry = failure->retryable && !held.released() && attempt < retry.max_retries;
    if (!can_retry) {
      ExchangeResult result;
      // A drop after output was released is reported as an interruption, telling the user part of
      // the answer arrived.
      if (held.released() && failure->code == "MODEL_CONNECTION_DROPPED") {
        failure->code = "MODEL_STREAM_INTERRUPTED";
        failure->message = "The answer was cut off: " + failure->message;
      } else if (failure->retryable && attempt > 0) {
        // attempt counts the retries already made, e.g. attempt 2 gives "(gave up after 2
        // retries)".
        failure->message += " (gave up after " + std::to_string(attempt) + (attempt == 1 ? " retry)" : " retries)");
      }
      result.error = error_of(*failure);
      result.status = failure->status;
      result.error_type = failure->type;
      result.rate_limit_headers = outcome.rate_limit_headers;
      return result;
    }
    // The retry number is attempt + 1, so the first retry waits first_delay unless the service
    // asked for longer.
    const auto delay = retry_delay(retry, attempt + 1, outcome.retry_after);
    agent::RetryNotice notice;
    notice.attempt = attempt + 1;
    notice.max_retries = retry.max_retries;
    notice.retry_delay_ms = static_cast<int>(delay.count());
    notice.error_status = failure->status;
    notice.error_type = failure->type;
    notice.error_message = failure->message;
    hooks.on_retry(notice);
    if (!wait_unless_stopped(delay, hooks.stop_requested)) return stopped();
  }
}

}  // namespace vesper::models
