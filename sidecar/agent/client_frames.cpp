#include "client_frames.h"

#include "permission_policy.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using Parsed = std::variant<ClientFrame, FrameRejection>;

FrameRejection bad_request(const std::string& type, const std::string& problem) {
  return {"BAD_REQUEST", "Bad request: \"" + type + "\" " + problem + "."};
}

Parsed user_message(const json& frame) {
  if (!frame.contains("content") || !frame["content"].is_string())
    return bad_request("user_message", "needs a text \"content\"");
  UserTurn turn{frame["content"].get<std::string>(), json::array()};
  if (frame.contains("attachments")) {
    if (!frame["attachments"].is_array()) return bad_request("user_message", "needs a list \"attachments\"");
    turn.attachments = frame["attachments"];
  }
  if (turn.content.find_first_not_of(" \t\r\n") == std::string::npos && turn.attachments.empty())
    return bad_request("user_message", "has nothing to send");
  return ClientFrame{UserMessageFrame{std::move(turn)}};
}

Parsed permission_response(const json& frame) {
  if (!frame.contains("requestId") || !frame["requestId"].is_string() || !frame.contains("allowed") ||
      !frame["allowed"].is_boolean())
    return bad_request("permission_response", "needs a text \"requestId\" and a boolean \"allowed\"");
  if (frame.contains("rule") && !frame["rule"].is_string())
    return bad_request("permission_response", "needs a text \"rule\" when one is given");
  if (frame.contains("updatedInput") && !frame["updatedInput"].is_object())
    return bad_request("permission_response", "needs an object \"updatedInput\" when one is given");
  json answer{{"allowed", frame["allowed"]}};
  if (frame.contains("rule")) answer["rule"] = frame["rule"];
  if (frame.contains("updatedInput")) answer["updatedInput"] = frame["updatedInput"];
  return ClientFrame{PermissionResponseFrame{frame["requestId"], std::move(answer)}};
}

Parsed computer_use_response(const json& frame) {
  if (!frame.contains("requestId") || !frame["requestId"].is_string() || !frame.contains("response") ||
      !frame["response"].is_object())
    return bad_request("computer_use_permission_response", "needs a text \"requestId\" and an object \"response\"");
  return ClientFrame{ComputerUseResponseFrame{frame["requestId"], frame["response"]}};
}

Parsed permission_mode(const json& frame) {
  if (!frame.contains("mode") || !frame["mode"].is_string() || !is_permission_mode(frame["mode"].get<std::string>()))
    return bad_request("set_permission_mode", "needs a known permission \"mode\"");
  return ClientFrame{PermissionModeFrame{frame["mode"]}};
}

Parsed runtime_config(const json& frame) {
  if (!frame.contains("modelId") || !frame["modelId"].is_string())
    return bad_request("set_runtime_config", "needs a text \"modelId\"");
  const auto provider = frame.value("providerId", json());
  if (!provider.is_null() && !provider.is_string())
    return bad_request("set_runtime_config", "needs a text or null \"providerId\"");
  RuntimeConfigFrame config{std::nullopt, frame["modelId"]};
  if (provider.is_string()) config.provider_id = provider.get<std::string>();
  return ClientFrame{std::move(config)};
}

}  // namespace

json FrameRejection::to_frame() const { return json{{"type", "error"}, {"message", message}, {"code", code}}; }

std::variant<ClientFrame, FrameRejection> parse_client_frame(std::string_view text) {
  const auto frame = json::parse(text, nullptr, false);
  if (frame.is_discarded() || !frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
    return FrameRejection{"PARSE_ERROR", "Invalid message format."};
  const auto type = frame["type"].get<std::string>();
  if (type == "ping") return ClientFrame{PingFrame{}};
  if (type == "prewarm_session") return ClientFrame{PrewarmFrame{}};
  if (type == "stop_generation") return ClientFrame{StopFrame{}};
  if (type == "user_message") return user_message(frame);
  if (type == "permission_response") return permission_response(frame);
  if (type == "computer_use_permission_response") return computer_use_response(frame);
  if (type == "set_permission_mode") return permission_mode(frame);
  if (type == "set_runtime_config") return runtime_config(frame);
  return FrameRejection{"UNKNOWN_TYPE", "Unknown message type: \"" + type + "\"."};
}

}  // namespace vesper::agent
