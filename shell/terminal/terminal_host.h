#pragma once
// What the terminal service reads from its host process: environment
// variables, the current directory and the environment handed to shells.
// Tests replace it; the application uses TerminalHost::system().
//
// Threading: the system host may be used from any thread.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/server/child_environment.h"

namespace zelvo::terminal {

struct TerminalHost {
  // A variable's value; nullopt when it is unset or empty.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  // Throws std::filesystem::filesystem_error when it cannot be read.
  std::function<std::filesystem::path()> current_directory;
  // The environment a terminal shell starts from, before TERM and COLORTERM.
  std::function<server::Environment()> child_environment;

  static TerminalHost system();
};

// ASCII white space removed from both ends.
std::string trim(std::string_view text);

}  // namespace zelvo::terminal
