/*
 * Maps the paths the model names onto absolute paths, and tells permission checks which path a
 * tool call reads or writes. resolve_tool_path expands "~" from HOME, anchors relative names at
 * the working folder, normalizes the result and drops a trailing slash. glob_search splits a glob
 * into a fixed leading folder and the rest of the pattern, and read_paths reports that folder, so
 * the folder checked is the one Glob walks. real_target resolves links for those checks, and
 * display_path turns results inside the working folder into relative names.
 */
#include "tool_paths.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tools.h"

namespace vesper::agent::tools {

namespace fs = std::filesystem;

fs::path resolve_tool_path(const fs::path& work_dir, std::string_view requested) {
  fs::path path(requested);
  // "~/src" becomes HOME/src, and "~" alone becomes HOME. When HOME is unset or empty, the name
  // stays as written and is treated as relative.
  if (requested == "~" || requested.substr(0, 2) == "~/") {
    if (const char* home = std::getenv("HOME"); home && *home) {
      path = fs::path(home) / std::string(requested.substr(requested.size() > 1 ? 2 : 1));
    }
  }
  if (!path.is_absolute()) path = work_dir / path;
  path = path.lexically_normal();
  // "dir/" names the folder itself.
  if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
  return path;
}

GlobSearch glob_search(const fs::path& work_dir, std::string_view path, std::string pattern) {
  GlobSearch search{resolve_tool_path(work_dir, path), {}};
  // An absolute or home pattern names its own folder, whatever `path` says.
  if (pattern.rfind('/', 0) == 0 || pattern == "~" || pattern.rfind("~/", 0) == 0) {
    const auto slash = pattern.find('/');
    search.root = resolve_tool_path(work_dir, slash == std::string::npos ? pattern : pattern.substr(0, slash + 1));
    pattern.erase(0, slash == std::string::npos ? pattern.size() : slash + 1);
  }
  while (true) {
    const auto slash = pattern.find('/');
    if (slash == std::string::npos) break;
    const std::string segment = pattern.substr(0, slash);
    if (segment.find_first_of("*?[{\\") != std::string::npos) break;
    search.root /= segment;
    pattern.erase(0, slash + 1);
  }
  search.root = search.root.lexically_normal();
  if (!search.root.has_filename() && search.root != search.root.root_path()) search.root = search.root.parent_path();
  search.pattern = std::move(pattern);
  return search;
}

fs::path real_target(const fs::path& path) {
  std::error_code error;
  const auto target = fs::weakly_canonical(path, error);
  // weakly_canonical resolves links along the part of the path that exists. On an error, the path
  // is returned unchanged.
  return error ? path : target;
}

std::string display_path(const fs::path& work_dir, const fs::path& path) {
  const auto relative = path.lexically_relative(work_dir);
  // A path on another root (empty relative path) or above the working folder (leading "..") stays
  // absolute. The working folder itself shows as ".".
  if (relative.empty() || *relative.begin() == "..") return path.string();
  return relative == "." ? std::string(".") : relative.generic_string();
}

}  // namespace vesper::agent::tools

namespace vesper::agent {

namespace {
// Returns at most one path. Tools not named below, and inputs that are not objects, give none,
// which means no path to check.
std::vector<std::filesystem::path> named_path(std::string_view tool, const nlohmann::json& input,
                                              const std::filesystem::path& work_dir, bool for_write) {
  if (!input.is_object()) return {};
  const char* field = nullptr;
  if (tool == "Write" || tool == "Edit" || tool == "MultiEdit") field = "file_path";
  if (tool == "NotebookEdit") field = "notebook_path";
  // The write tools' fields are also counted as reads, since for_write only adds fields. Read and
  // Grep count only as reads.
  if (!for_write) {
    if (tool == "Read") field = "file_path";
    if (tool == "Grep") field = "path";
  }
  if (!field) return {};
  const auto found = input.find(field);
  std::string requested = ".";
  if (found != input.end() && found->is_string()) {
    requested = found->get<std::string>();
  } else if (for_write || tool == "Read") {
    return {};
  }
  const auto path = tools::resolve_tool_path(work_dir, requested);
  return {tools::real_target(path)};
}
}  // namespace

std::vector<std::filesystem::path> written_paths(std::string_view tool, const nlohmann::json& input,
                                                 const std::filesystem::path& work_dir) {
  return named_path(tool, input, work_dir, true);
}

std::vector<std::filesystem::path> read_paths(std::string_view tool, const nlohmann::json& input,
                                              const std::filesystem::path& work_dir) {
  // With no pattern, the checked folder is `path` itself. Otherwise it is the fixed root that
  // glob_search computes, which is the folder the walk starts from.
  if (tool == "Glob" && input.is_object()) {
    const auto pattern = input.find("pattern");
    const auto path = input.find("path");
    const auto folder = path != input.end() && path->is_string() ? path->get<std::string>() : std::string(".");
    if (pattern == input.end() || !pattern->is_string() || pattern->get<std::string>().empty())
      return {tools::real_target(tools::resolve_tool_path(work_dir, folder))};
    return {tools::real_target(tools::glob_search(work_dir, folder, pattern->get<std::string>()).root)};
  }
  return named_path(tool, input, work_dir, false);
}

}  // namespace vesper::agent
