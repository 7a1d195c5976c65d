#pragma once

#include <filesystem>

namespace vesper::storage {

// ZELVOAGENT_CONFIG_DIR when set and not blank, else ~/.zelvoagent.
std::filesystem::path resolve_agent_home();
// $HOME, else the password database's entry, else "/".
std::filesystem::path user_home_directory();

}  // namespace vesper::storage
