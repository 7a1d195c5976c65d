/*
 * Recognises the five permission-mode names, and turns a mode, a tool kind, a session grant and an
 * always-ask request into allow, ask or deny, checking the rules in a fixed priority.
 */
#include "permission_policy.h"

#include <array>

namespace vesper::agent {

bool is_permission_mode(std::string_view mode) {
  static constexpr std::array<std::string_view, 5> kModes{"default", "acceptEdits", "plan", "bypassPermissions",
                                                          "dontAsk"};
  for (auto known : kModes)
    if (known == mode) return true;
  return false;
}

GateDecision decide_permission(std::string_view mode, ToolKind kind, bool allowed_for_session, bool always_ask) {
  // A question is the user's to answer in every mode.
  if (kind == ToolKind::question) return {Gate::ask, {}};
  if (mode == "bypassPermissions") return {Gate::allow, {}};
  // Plan mode is checked before the session grant, so a tool the user allowed for the session is
  // still refused here. For example, "plan" with an edit tool that was granted gives deny.
  if (mode == "plan" && kind != ToolKind::read_only)
    return {Gate::deny, "Plan mode is on: only read-only tools may run. Switch the permission mode to let the agent make changes."};
  if (allowed_for_session) return {Gate::allow, {}};
  // A session grant outranks always_ask. Without a grant, always_ask turns what would be a silent
  // allow into a prompt, or into a refusal under "dontAsk".
  if (always_ask) return mode == "dontAsk" ? GateDecision{Gate::deny, "The permission mode does not allow asking."}
                                           : GateDecision{Gate::ask, {}};
  if (kind == ToolKind::read_only) return {Gate::allow, {}};
  if (mode == "acceptEdits" && kind == ToolKind::edit) return {Gate::allow, {}};
  if (mode == "dontAsk") return {Gate::deny, "The permission mode does not allow asking, and this tool needs consent."};
  return {Gate::ask, {}};
}

}  // namespace vesper::agent
