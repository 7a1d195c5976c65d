// The slash commands a conversation's agent understands: the server's own
// and the user's command files (see agent/slash_commands.h).

#include "agent/slash_commands.h"
#include "api/routes.h"
#include "api/session_lookup.h"

namespace vesper::api {

using nlohmann::json;

void add_slash_command_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions/{id}/slash-commands", [&services](http::Request& request) {
    const auto session = require_session(services, request);
    json commands = json::array();
    const auto folders = agent::CommandFolders::for_session(services.agent_home, session.work_dir);
    for (const auto& command : agent::list_slash_commands(folders)) {
      json entry{{"name", command.name}, {"description", command.description}};
      if (!command.argument_hint.empty()) entry["argumentHint"] = command.argument_hint;
      commands.push_back(std::move(entry));
    }
    return http::json_response(200, {{"commands", commands}});
  });
}

}  // namespace vesper::api
