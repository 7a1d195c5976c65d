#pragma once

#include <filesystem>

namespace vesper::storage {

// ZELVOAGENT_CONFIG_DIR when set and not blank, else ~/.zelvoagent.
std::filesystem::path resolve_agent_home();
// The agent's own settings file (permission rules, provider settings, model prices).
std::filesystem::path agent_settings_file(const std::filesystem::path& agent_home);
// $HOME, else the password database's entry, else "/".
std::filesystem::path user_home_directory();

}  // namespace vesper::storage
