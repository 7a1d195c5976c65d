#pragma once
// Where the agent keeps its files (settings, transcripts, diagnostics): the
// agent server stores there, and the shell writes its own log beside the
// server's.

#include <filesystem>

namespace zelvo {

// ZELVOAGENT_CONFIG_DIR when set and not blank, else ~/.zelvoagent.
std::filesystem::path agent_home();
// $HOME, else the password database's entry, else "/".
std::filesystem::path user_home_directory();

}  // namespace zelvo
