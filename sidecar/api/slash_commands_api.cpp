// The slash commands a conversation's agent understands.

#include "api/routes.h"

namespace vesper::api {

using nlohmann::json;

namespace {

struct SlashCommand {
  const char* name;
  const char* description;
  const char* argument_hint;  // nullptr when the command takes no argument
};

// The commands the agent itself acts on; the page adds its own panel
// commands (help, status, mcp, …) to whatever is listed here.
constexpr SlashCommand kAgentCommands[] = {
    {"compact", "Compact conversation context", "[instructions]"},
    {"clear", "Clear conversation history", nullptr},
    {"goal", "Set a completion goal", "[<condition> | clear]"},
    {"review", "Review code changes", nullptr},
    {"commit", "Create a git commit", nullptr},
    {"pr", "Create a pull request", nullptr},
    {"init", "Initialize project AGENTS.md", nullptr},
    {"bug", "Report a bug", nullptr},
    {"config", "Open configuration", nullptr},
    {"login", "Switch Hollin accounts", nullptr},
    {"logout", "Sign out of current account", nullptr},
    {"model", "Switch AI model", "[model]"},
    {"permissions", "View or manage tool permissions", nullptr},
    {"terminal-setup", "Set up terminal integration", nullptr},
    {"vim", "Toggle vim editing mode", nullptr},
};

}  // namespace

void add_slash_command_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions/{id}/slash-commands", [&services](http::Request& request) {
    if (!services.sessions.find(request.params.at("id"))) {
      throw http::HttpError{404, "Session not found: " + request.params.at("id"), "NOT_FOUND"};
    }
    json commands = json::array();
    for (const SlashCommand& command : kAgentCommands) {
      json entry{{"name", command.name}, {"description", command.description}};
      if (command.argument_hint) entry["argumentHint"] = command.argument_hint;
      commands.push_back(std::move(entry));
    }
    return http::json_response(200, {{"commands", commands}});
  });
}

}  // namespace vesper::api
