/*
 * Binds TerminalHost to the real process: getenv, the process's current directory and the server's
 * child environment. Also holds trim, the helper the service uses for every path and setting.
 */
#include "shell/terminal/terminal_host.h"

#include <cstdlib>

namespace zelvo::terminal {

TerminalHost TerminalHost::system() {
  return TerminalHost{
      [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        // An empty value counts as unset, so SHELL="" falls through to "/bin/sh".
        if (value == nullptr || *value == '\0') return std::nullopt;
        return std::string(value);
      },
      [] { return std::filesystem::current_path(); },
      [] { return server::build_child_environment(); },
  };
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::size_t first = text.find_first_not_of(kSpace);
  // All-blank input such as " \t" gives "". Otherwise " \t/bin/zsh\n" gives "/bin/zsh".
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace zelvo::terminal
