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

// "src/a.cpp" for files inside the working folder, else the absolute path.
std::string display_path(const std::filesystem::path& work_dir, const std::filesystem::path& path);

}  // namespace vesper::agent::tools
