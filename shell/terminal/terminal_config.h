#pragma once
// "terminal-config.json": the one persisted terminal setting, the path of a
// shell program that replaces the system default ({"bash_path": "..."} or
// {"bash_path": null}). The caller passes the file's location, or nullopt
// when the configuration directory is unavailable.
//
// Threading: any thread; concurrent writers each replace the whole file.

#include <filesystem>
#include <optional>
#include <string>

#include "shell/terminal/terminal_error.h"

namespace zelvo::terminal {

// The stored "bash_path", unchanged and unchecked. No path, a missing or
// unreadable file and anything that does not parse as the expected object all
// read as nullopt.
std::optional<std::string> read_bash_path(const std::optional<std::filesystem::path>& config_file);

// Stores `path` trimmed (blank or nullopt stores null). A non-blank path must
// name an existing regular file. Throws TerminalError; on failure the stored
// file is left as it was.
void write_bash_path(const std::optional<std::filesystem::path>& config_file, const std::optional<std::string>& path);

}  // namespace zelvo::terminal
