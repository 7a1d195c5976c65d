#pragma once

#include <filesystem>

#include "common/agent_home.h"

namespace vesper::storage {

// ZELVOAGENT_CONFIG_DIR when set and not blank, else ~/.zelvoagent.
inline std::filesystem::path resolve_agent_home() { return zelvo::agent_home(); }
// The agent's own settings file (permission rules, provider settings, model prices).
std::filesystem::path agent_settings_file(const std::filesystem::path& agent_home);
// The user settings the settings screens edit ("settings.json").
std::filesystem::path user_settings_file(const std::filesystem::path& agent_home);
// The permission mode, model and effort chosen ("agent-preferences.json").
std::filesystem::path agent_preferences_file(const std::filesystem::path& agent_home);
using zelvo::user_home_directory;

}  // namespace vesper::storage
