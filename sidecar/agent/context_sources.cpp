/*
 * Installs the hook the inspection endpoint calls to learn what a session's next request carries
 * besides its messages. It describes the session context the way a turn would, then splits the
 * result into the prompt's own text, the tools and the instruction files. An unknown session id
 * gets empty sources.
 */
#include "context_sources.h"

#include "conversation.h"

namespace vesper::agent {

void provide_context_sources(api::Services& services) {
  services.context_sources = [&services](const std::string& session_id) {
    api::ContextSources sources;
    const auto record = services.sessions.find(session_id);
    if (!record) return sources;
    SessionContext context{record->id, record->work_dir, record->transcript_path, true, {}};
    context.hooks.user_settings = [&services] { return services.user_settings.read(); };
    context.hooks.effort_level = [&services] { return services.effort_level(); };
    auto described = describe_session_context(context, services.agent_home);
    sources.system_prompt = std::move(described.system_prompt.own_text);
    sources.tools = std::move(described.tools);
    // A file whose folder is exactly the agent home is tagged "user"; a file anywhere else is
    // tagged "project".
    for (auto& file : described.system_prompt.instruction_files) {
      const bool own = file.path.parent_path() == services.agent_home;
      sources.memory_files.push_back({file.path.string(), own ? "user" : "project", std::move(file.content)});
    }
    return sources;
  };
}

}  // namespace vesper::agent
