// Whether a tool call may run silently, must be asked about, or is refused,
// given the session's permission mode.
#pragma once

#include <string>
#include <string_view>

#include "tools.h"

namespace vesper::agent {

enum class Gate { allow, ask, deny };

struct GateDecision {
  Gate gate;
  std::string reason;  // why a call is refused without asking
};

// "default", "acceptEdits", "plan", "bypassPermissions" and "dontAsk".
bool is_permission_mode(std::string_view mode);

// `allowed_for_session`: the user chose "Allow for session" for this tool.
// `always_ask`: the caller wants a prompt even where the mode allows silently.
GateDecision decide_permission(std::string_view mode, ToolKind kind, bool allowed_for_session, bool always_ask);

}  // namespace vesper::agent
