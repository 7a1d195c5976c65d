// Reading the frames a client sends over the session socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "agent_loop.h"

namespace vesper::agent {

struct PingFrame {};
struct PrewarmFrame {};
struct StopFrame {};
struct UserMessageFrame {
  UserTurn turn;
};
struct PermissionResponseFrame {
  std::string request_id;
  nlohmann::json answer;  // {allowed, rule?, updatedInput?}
};
struct ComputerUseResponseFrame {
  std::string request_id;
  nlohmann::json response;
};
struct PermissionModeFrame {
  std::string mode;
};
struct RuntimeConfigFrame {
  std::optional<std::string> provider_id;
  std::string model_id;
};

using ClientFrame = std::variant<PingFrame, PrewarmFrame, StopFrame, UserMessageFrame, PermissionResponseFrame,
                                 ComputerUseResponseFrame, PermissionModeFrame, RuntimeConfigFrame>;

// The "error" frame a client gets back for a frame it should not have sent.
struct FrameRejection {
  std::string code;     // "PARSE_ERROR", "UNKNOWN_TYPE" or "BAD_REQUEST"
  std::string message;

  nlohmann::json to_frame() const;
};

std::variant<ClientFrame, FrameRejection> parse_client_frame(std::string_view text);

}  // namespace vesper::agent
