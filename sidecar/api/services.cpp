#include "api/services.h"

#include "api/choice_setting.h"

namespace vesper::api {

Services::Services(const std::filesystem::path& home)
    : agent_home(home),
      user_settings(home / "settings.json"),
      preferences(home / "agent-preferences.json"),
      desktop_ui(home / "desktop-ui-preferences.json"),
      sessions(home),
      h5(home),
      diagnostics(home),
      tasks(home / "tasks"),
      cloud(home, cloud::CloudConfig::from_environment()) {}

bool Services::remove_session(const std::string& session_id) {
  if (!sessions.find(session_id)) return false;
  // The running turn ends first, so nothing recreates the transcript or the task list.
  if (on_session_removed) on_session_removed(session_id);
  tasks.clear(session_id);
  return sessions.remove(session_id);
}

std::string Services::permission_mode() const { return stored_choice(*this, kPermissionModeSetting); }

}  // namespace vesper::api
