/*
 * Builds the shared Services from the agent home folder, removes sessions, and reads two stored
 * preferences. Members are initialized in declaration order. The user_settings initializer first
 * clears interrupted writes, so this happens before user_settings and the stores after it load.
 */
#include "api/services.h"

#include "api/choice_setting.h"
#include "storage/agent_home.h"

namespace vesper::api {

namespace {

// Runs before any store loads, so a leftover is never mistaken for data.
const std::filesystem::path& without_interrupted_writes(const std::filesystem::path& home,
                                                        const storage::StoredFileReports& reports) {
  storage::remove_interrupted_writes(home, reports);
  // Home is returned so the cleanup can run inside user_settings's initializer, the earliest point
  // after stored_files exists to receive its reports.
  return home;
}

}  // namespace

Services::Services(const std::filesystem::path& home)
    : agent_home(home),
      diagnostics(home),
      stored_files(&diagnostics),
      user_settings(without_interrupted_writes(home, stored_files) / "settings.json", stored_files),
      preferences(storage::agent_preferences_file(home), stored_files),
      desktop_ui(home / "desktop-ui-preferences.json", stored_files),
      sessions(home, stored_files),
      h5(home, stored_files),
      tasks(home / "tasks"),
      cloud(home, cloud::CloudConfig::from_environment()),
      checkpoints(home),
      providers(home, stored_files),
      official(home, stored_files),
      sign_in(official, [this] { return providers.agent_settings(); }) {}

// An unknown id returns false before any hook runs. Otherwise the order is: the hook, then the
// task list, then the session store, then checkpoints.
bool Services::remove_session(const std::string& session_id) {
  if (!sessions.find(session_id)) return false;
  // The running turn ends first, so nothing recreates the transcript or the task list.
  if (on_session_removed) on_session_removed(session_id);
  tasks.clear(session_id);
  // If the store refuses, the hook has already run and the tasks are already cleared, but the
  // checkpoints are kept.
  if (!sessions.remove(session_id)) return false;
  checkpoints.remove_session(session_id);
  return true;
}

std::string Services::permission_mode() const { return stored_choice(*this, kPermissionModeSetting); }

// Falls back to "medium" when effortLevel is missing or not a string; a stored string is returned
// unchecked.
std::string Services::effort_level() const {
  const auto stored = preferences.read();
  const auto level = stored.find("effortLevel");
  return level != stored.end() && level->is_string() ? level->get<std::string>() : std::string("medium");
}

}  // namespace vesper::api
