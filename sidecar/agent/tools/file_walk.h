// Walking a folder the way a developer expects a search to: files that Git
// ignores are left out (.gitignore files at every level, .ignore, .rgignore,
// .git/info/exclude), ".git" is never entered, symbolic links are neither
// followed nor listed, and the walk ends at the budget's limits or a stop request.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools.h"

namespace vesper::agent::tools {

enum class WalkEnd { complete, entry_limit, time_limit, stopped };

struct WalkOptions {
  bool skip_hidden = true;  // names beginning with "."
  // Entries at most this many path segments below the root; deeper folders are not entered.
  std::optional<std::size_t> max_segments;
  // Folders (by name) never entered, besides ".git" and the ignored ones.
  std::function<bool(std::string_view name)> skip_folder;
};

struct WalkedFile {
  const std::string& path;      // absolute
  const std::string& relative;  // from the root, '/'-separated
  int folder_fd;                // the open folder that lists it
  const char* name;
  // Asked of the open folder, so no path is resolved again; the epoch when unknown.
  std::filesystem::file_time_type modified() const;
};

// Calls `on_file` for every file.
WalkEnd walk_files(const std::filesystem::path& root, const WalkOptions& options, const ToolBudget& budget,
                   const std::function<void(const WalkedFile&)>& on_file);

// The sentence a result ends with when the walk did not finish; empty when it did.
std::string walk_end_note(WalkEnd end, const ToolBudget& budget);

}  // namespace vesper::agent::tools
