/*
 * Turns one text frame from the client into a ClientFrame variant or a FrameRejection, never both.
 * parse_client_frame parses the JSON and rejects anything that is not an object with a string
 * "type" as PARSE_ERROR; frame_of_type then hands the frame to one reader per type. Readers take
 * fields through JsonReader, whose JsonReadError on a missing or wrongly typed field becomes
 * BAD_REQUEST naming the type, and an unknown type gives UNKNOWN_TYPE.
 */
#include "client_frames.h"

#include "common/json_reader.h"
#include "permissions/permission_engine.h"

namespace vesper::agent {
namespace {

using nlohmann::json;
using zelvo::json::JsonReader;
using Parsed = std::variant<ClientFrame, FrameRejection>;

// Example: type "user_message" and problem "has nothing to send" give the message Bad request:
// "user_message" has nothing to send.
FrameRejection bad_request(const std::string& type, const std::string& problem) {
  return {"BAD_REQUEST", "Bad request: \"" + type + "\" " + problem + "."};
}

// Every attachment is checked here, so the turn that later reads it never
// meets a wrong type. Its text fields may be left out, but not be null.
void check_attachment(const JsonReader& attachment) {
  // Each read is made only for the check it performs and its value is dropped; a wrong type throws
  // JsonReadError, which becomes BAD_REQUEST.
  attachment.object();
  for (const char* field : {"type", "name", "mimeType", "data"})
    if (attachment[field].exists()) (void)attachment[field].string();
}

Parsed user_message(const JsonReader& frame) {
  UserTurn turn{frame["content"].string(), json::array()};
  for (const auto& attachment : frame["attachments"].items_or_none()) check_attachment(attachment);
  // Attachments are kept as raw JSON only after every one has passed the check above; an
  // "attachments" object instead of an array is rejected.
  if (frame["attachments"].present()) turn.attachments = frame["attachments"].raw();
  // Content of only spaces, tabs or line breaks with no attachments is rejected, while empty
  // content with an attachment passes.
  if (turn.content.find_first_not_of(" \t\r\n") == std::string::npos && turn.attachments.empty())
    return bad_request("user_message", "has nothing to send");
  return ClientFrame{UserMessageFrame{std::move(turn)}};
}

Parsed permission_response(const JsonReader& frame) {
  // "allowed" must be a real boolean: the string "yes" is rejected.
  PermissionResponseFrame response{frame["requestId"].string(), json{{"allowed", frame["allowed"].boolean()}}};
  if (auto rule = frame["rule"].optional_string()) response.answer["rule"] = *rule;
  // A present "updatedInput" must be an object; an array is rejected.
  if (frame["updatedInput"].present()) response.answer["updatedInput"] = frame["updatedInput"].object();
  return ClientFrame{std::move(response)};
}

Parsed computer_use_response(const JsonReader& frame) {
  return ClientFrame{ComputerUseResponseFrame{frame["requestId"].string(), frame["response"].object()}};
}

Parsed permission_mode(const JsonReader& frame) {
  auto mode = frame["mode"].string();
  // Any string is read first, then a mode the permission engine does not know is rejected.
  if (!permissions::is_permission_mode(mode)) return bad_request("set_permission_mode", "needs a known permission \"mode\"");
  return ClientFrame{PermissionModeFrame{std::move(mode)}};
}

Parsed runtime_config(const JsonReader& frame) {
  // "providerId" may be null or left out, but a number is rejected; "modelId" must be a string.
  return ClientFrame{RuntimeConfigFrame{frame["providerId"].optional_string(), frame["modelId"].string()}};
}

Parsed frame_of_type(const std::string& type, const JsonReader& frame) {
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

}  // namespace

json FrameRejection::to_frame() const { return json{{"type", "error"}, {"message", message}, {"code", code}}; }

std::variant<ClientFrame, FrameRejection> parse_client_frame(std::string_view text) {
  auto parsed = zelvo::json::parse(text);
  // Checked before ok(), so a frame nested too deeply gets BAD_REQUEST with the parser's own
  // wording instead of PARSE_ERROR.
  if (parsed.too_deep)
    return FrameRejection{"BAD_REQUEST", "Bad request: the message is " + parsed.error + "."};
  const JsonReader frame(parsed.value);
  if (!parsed.ok() || !frame.is_object() || !frame["type"].is_string())
    return FrameRejection{"PARSE_ERROR", "Invalid message format."};
  const auto type = frame["type"].string();
  // Only JsonReadError is turned into a rejection; any other exception leaves this function.
  try {
    return frame_of_type(type, frame);
  } catch (const zelvo::json::JsonReadError& error) {
    return bad_request(type, error.what());
  }
}

}  // namespace vesper::agent
