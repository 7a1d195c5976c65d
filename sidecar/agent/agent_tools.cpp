#include "agent_tools.h"

#include "tools.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// `required` lists property names the model must always supply; the others are optional.
json definition(const char* name, const char* description, json properties, json required) {
  return json{{"name", name},
              {"description", description},
              {"input_schema",
               {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

json string_property(const char* description) { return json{{"type", "string"}, {"description", description}}; }

json agent_definition() {
  return definition(
      "Agent",
      "Hands a self-contained task to a sub-agent with its own fresh context and the same file, search and shell "
      "tools. Use it for broad searches or investigations whose details would crowd this conversation. The "
      "sub-agent cannot see this conversation: the prompt must say everything it needs. Its final report comes "
      "back as the result.",
      {{"description", string_property("A short (3-5 word) title of the task")},
       {"prompt", string_property("The full task for the sub-agent, with all context it needs")},
       {"subagent_type", string_property("Optional kind of sub-agent, for your own bookkeeping")}},
      json::array({"description", "prompt"}));
}

json ask_user_question_definition() {
  const json option{{"type", "object"},
                    {"properties",
                     {{"label", string_property("The choice as shown (1-5 words)")},
                      {"description", string_property("What choosing it means")}}},
                    {"required", json::array({"label"})}};
  const json question{{"type", "object"},
                      {"properties",
                       {{"question", string_property("The full question, ending with a question mark")},
                        {"header", string_property("A very short tab label (at most 12 characters)")},
                        {"options", {{"type", "array"}, {"items", option}, {"minItems", 2}, {"maxItems", 4}}},
                        {"multiSelect", {{"type", "boolean"}, {"description", "Whether several options may be chosen"}}}}},
                      {"required", json::array({"question", "options", "multiSelect"})}};
  // The schema caps a call at one to four questions with two to four options each; a question
  // needs its text, options and multiSelect, while header stays optional.
  return definition("AskUserQuestion",
                    "Asks the user one to four multiple-choice questions when a decision is theirs (a preference, "
                    "an ambiguous requirement, a choice between approaches). The user may also type their own "
                    "answer. Do not use it for permission to run tools; that is asked separately.",
                    {{"questions", {{"type", "array"}, {"items", question}, {"minItems", 1}, {"maxItems", 4}}}},
                    json::array({"questions"}));
}

}  // namespace

json sub_agent_tool_definitions() {
  json tools = json::array();
  for (auto& tool : tool_definitions())
    if (tool["name"] != "TodoWrite") tools.push_back(std::move(tool));
  return tools;
}

json main_tool_definitions() {
  json tools = tool_definitions();
  tools.push_back(agent_definition());
  tools.push_back(ask_user_question_definition());
  return tools;
}

bool offered_to_sub_agents(std::string_view tool_name) {
  // The sub-agent list is rebuilt on each call and searched by exact name.
  for (const auto& tool : sub_agent_tool_definitions())
    if (tool["name"] == tool_name) return true;
  return false;
}

std::string answers_text(const json& answers) {
  std::string text = "The user answered:";
  // Each question-answer pair becomes one line; for {"Which store?": "files"} the text is "The
  // user answered:" then "- Which store? → files".
  for (const auto& [question, answer] : answers.items())
    text += "\n- " + question + " → " + (answer.is_string() ? answer.get<std::string>() : answer.dump());
  return text;
}

}  // namespace vesper::agent
