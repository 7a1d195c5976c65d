// The agent's wire client: one assistant message from a service of any
// format, streamed into the agent's output (see connection.h).

#include <chrono>

#include "agent/turn_control.h"
#include "models/connection.h"
#include "models/exchange.h"
#include "models/message_assembler.h"
#include "models/messages_request.h"

namespace vesper::models {

using nlohmann::json;

agent::ModelResult stream_message(const Connection& connection, const agent::ModelRequest& request,
                                  agent::ModelOutput& output, agent::TurnControl& control, const RetryPolicy& retry) {
  // The provider store resolved the session's choice into the connection;
  // the request's id only stands in when the connection names none.
  const std::string model = connection.model.empty() ? request.model_id : connection.model;
  MessageAssembler assembler(output);
  ExchangeHooks hooks;
  hooks.stop_requested = [&control] { return control.stopped(); };
  hooks.on_retry = [&output](const agent::RetryNotice& notice) { output.retry(notice); };
  const ExchangeResult result = exchange_messages(
      connection, messages_body(request, model), [&assembler](const json& event) { assembler.event(event); }, hooks,
      retry);
  assembler.finish();
  agent::ModelResult answer;
  if (result.stopped) return answer;
  answer.error = result.error;
  answer.wants_tools = !result.error && assembler.wants_tools();
  return answer;
}

ProbeResult probe_connection(const Connection& connection, std::chrono::milliseconds timeout) {
  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + timeout;
  json body{{"model", connection.model},
            {"max_tokens", 16},
            {"messages", json::array({{{"role", "user"}, {"content", "Reply with the single word: ok"}}})}};
  ExchangeHooks hooks;
  hooks.stop_requested = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  bool answered = false;
  const ExchangeResult result = exchange_messages(
      connection, body,
      [&answered](const json& event) {
        if (event.value("type", "") == "content_block_delta" || event.value("type", "") == "message_stop") answered = true;
      },
      hooks, RetryPolicy{0, std::chrono::milliseconds(0), std::chrono::milliseconds(0)});
  ProbeResult probe;
  probe.latency_ms = static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  if (result.stopped) {
    probe.error = timeout >= std::chrono::seconds(1) ? "No answer within " + std::to_string(timeout.count() / 1000) + " s."
                                                     : "No answer within " + std::to_string(timeout.count()) + " ms.";
  } else if (result.error) {
    probe.error = result.error->message;
  } else {
    probe.success = result.completed && answered;
    if (!probe.success) probe.error = "The service answered without a message.";
  }
  return probe;
}

}  // namespace vesper::models
