/*
 * Builds the paths of three settings files below an agent home folder; each function only joins
 * path parts and touches no file.
 */
#include "storage/agent_home.h"

namespace vesper::storage {

std::filesystem::path agent_settings_file(const std::filesystem::path& agent_home) {
  return agent_home / "tavlo" / "settings.json";
}

std::filesystem::path user_settings_file(const std::filesystem::path& agent_home) {
  return agent_home / "settings.json";
}

std::filesystem::path agent_preferences_file(const std::filesystem::path& agent_home) {
  return agent_home / "agent-preferences.json";
}

}  // namespace vesper::storage
