// Everything a Bash line does: its commands as written, every program they
// start (through wrappers and the scripts of `sh -c` / `eval`), and the paths
// they read, list and write, resolved against the folders the commands may
// run in (the start folder, and where a literal `cd` on the line leads).
// Paths keep ".." so that it is taken after a link, as the kernel does.
//
// Threading: pure functions (they look at the file system for links and for
// bare words that name existing files).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "permissions/shell_command.h"

namespace vesper::agent::permissions {

struct BashLine {
  std::vector<SimpleCommand> commands;       // as written, for allow rules and grants
  std::vector<std::vector<ShellWord>> runs;  // every program started, through wrappers
  bool runs_unknown = false;                 // a program only the shell can name
  std::vector<std::filesystem::path> reads;  // contents read (files, or whole folders)
  std::vector<std::filesystem::path> lists;  // names listed
  bool reads_unknown = false;                // a path read that only the shell knows
  std::vector<std::filesystem::path> writes; // an empty path: a place only the shell knows
};

// nullopt when the line, or a script in it, cannot be read with certainty.
std::optional<BashLine> read_bash_line(std::string_view command, const std::filesystem::path& start_folder);

}  // namespace vesper::agent::permissions
