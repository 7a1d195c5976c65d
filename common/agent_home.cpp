/*
 * Finds the user's home from a non-empty $HOME, then the password database, then "/"; the agent's
 * folder is ZELVOAGENT_CONFIG_DIR unless it is only spaces or tabs, else ".zelvoagent" under that
 * home.
 */
#include "common/agent_home.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zelvo {

std::filesystem::path user_home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path agent_home() {
  if (const char* dir = std::getenv("ZELVOAGENT_CONFIG_DIR")) {
    std::string value = dir;
    if (value.find_first_not_of(" \t") != std::string::npos) return value;
  }
  return user_home_directory() / ".zelvoagent";
}

}  // namespace zelvo
