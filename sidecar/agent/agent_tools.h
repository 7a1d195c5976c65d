// The tools the loop itself answers, because they need the model or the
// user: Agent (a sub-agent) and AskUserQuestion; and the full tool list a
// request offers.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "tools.h"

namespace vesper::agent {

inline constexpr std::string_view kAgentTool = "Agent";
inline constexpr std::string_view kAskUserQuestionTool = "AskUserQuestion";

// Definitions ([{name, description, input_schema}]) offered to the main
// conversation: the registry's file, search, shell and task tools, plus Agent
// and AskUserQuestion.
nlohmann::json main_tool_definitions();
// A sub-agent works on its own: no further sub-agents, no questions to the
// user and no changes to the session's task list.
nlohmann::json sub_agent_tool_definitions();
bool offered_to_sub_agents(std::string_view tool_name);

// The user's answers as the model reads them.
std::string answers_text(const nlohmann::json& answers);

}  // namespace vesper::agent
