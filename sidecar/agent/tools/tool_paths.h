// How tool input names files: absolute, "~/…", or relative to the working
// folder. Results name files relative to the working folder when inside it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vesper::agent::tools {

// Absolute and lexically normal; symbolic links are not followed.
std::filesystem::path resolve_tool_path(const std::filesystem::path& work_dir, std::string_view requested);

// The file that is really read or changed through `path`: symbolic links
// followed for the parts that exist.
std::filesystem::path real_target(const std::filesystem::path& path);

// Where Glob looks and what it matches there: the `path` folder joined with the
// pattern's fixed leading folders ("/etc/*" looks in /etc, "~/.ssh/*" in the
// home's .ssh, "../x/*.c" in ../x). Glob and the permission check share it,
// so the folder asked about is the folder read.
struct GlobSearch {
  std::filesystem::path root;  // absolute and lexically normal; links not followed
  std::string pattern;         // what is left, matched against paths below `root`
};
GlobSearch glob_search(const std::filesystem::path& work_dir, std::string_view path, std::string pattern);

// "src/a.cpp" for files inside the working folder, else the absolute path.
std::string display_path(const std::filesystem::path& work_dir, const std::filesystem::path& path);

}  // namespace vesper::agent::tools
