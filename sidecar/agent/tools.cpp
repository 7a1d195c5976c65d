#include "tools.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zelvo::json::JsonReader;

constexpr std::size_t kGlobResultLimit = 200;
constexpr std::uintmax_t kReadByteLimit = 256 * 1024;
constexpr int kDefaultReadLines = 2000;
// Keeps offset + limit within an int.
constexpr int kMaxLineNumber = 1'000'000'000;

ToolOutcome failure(std::string message) { return {json(std::move(message)), true, std::nullopt}; }

// Resolves `requested` (absolute, or relative to the working folder) and keeps
// it inside the working folder after following symbolic links.
std::optional<fs::path> confined_path(const fs::path& work_dir, const std::string& requested) {
  std::error_code error;
  const fs::path base = fs::canonical(work_dir, error);
  if (error) return std::nullopt;
  const fs::path candidate = fs::path(requested).is_absolute() ? fs::path(requested) : base / requested;
  const fs::path resolved = fs::weakly_canonical(candidate, error);
  if (error) return std::nullopt;
  const auto relative = resolved.lexically_relative(base);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  return resolved;
}

bool skipped_directory(const fs::path& name) { return name == ".git" || name == "node_modules"; }

// How many folder levels a pattern can reach: "*" stays at the top, "src/*"
// goes one level down, and only "**" needs the whole tree.
std::optional<int> pattern_depth(const std::string& pattern) {
  if (pattern.find("**") != std::string::npos) return std::nullopt;
  return int(std::count(pattern.begin(), pattern.end(), '/')) + 1;
}

enum class WalkEnd { complete, result_limit, entry_limit, time_limit, stopped };

std::string walk_end_note(WalkEnd end, const ToolBudget& budget) {
  switch (end) {
    case WalkEnd::result_limit:
      return "(Results are truncated to the first " + std::to_string(kGlobResultLimit) + ".)\n";
    case WalkEnd::entry_limit:
      return "(The search stopped after looking at " + std::to_string(budget.max_walk_entries) + " entries.)\n";
    case WalkEnd::time_limit:
      return "(The search stopped after " + std::to_string(budget.max_walk_time.count()) + " ms.)\n";
    case WalkEnd::stopped:
      return "(The search was stopped.)\n";
    case WalkEnd::complete:
      break;
  }
  return {};
}

ToolOutcome run_glob(const JsonReader& input, const fs::path& work_dir, const ToolBudget& budget) {
  const auto pattern = input["pattern"].string();
  const auto root = confined_path(work_dir, input["path"].string_or("."));
  if (!root) return failure("The path is outside the working folder.");
  std::error_code error;
  if (!fs::is_directory(*root, error)) return failure("Not a folder: " + root->string());

  const auto max_depth = pattern_depth(pattern);
  const auto deadline = std::chrono::steady_clock::now() + budget.max_walk_time;
  std::vector<std::string> matches;
  WalkEnd end = WalkEnd::complete;
  std::size_t visited = 0;
  const auto options = fs::directory_options::skip_permission_denied;
  for (auto it = fs::recursive_directory_iterator(*root, options, error); !error && it != fs::end(it);
       it.increment(error)) {
    if (budget.control && budget.control->stopped()) {
      end = WalkEnd::stopped;
      break;
    }
    if (++visited > budget.max_walk_entries) {
      end = WalkEnd::entry_limit;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      end = WalkEnd::time_limit;
      break;
    }
    const auto name = it->path().filename();
    std::error_code type_error;
    const bool is_dir = it->is_directory(type_error);
    if (is_dir && (skipped_directory(name) || (max_depth && it.depth() + 1 >= *max_depth))) {
      it.disable_recursion_pending();
      if (skipped_directory(name)) continue;
    }
    const auto relative = it->path().lexically_relative(*root).generic_string();
    if (!glob_match(pattern, relative)) continue;
    if (matches.size() == kGlobResultLimit) {
      end = WalkEnd::result_limit;
      break;
    }
    matches.push_back(relative + (is_dir ? "/" : ""));
  }
  if (error) return failure("Cannot list " + root->string() + ": " + error.message());
  std::sort(matches.begin(), matches.end());
  const bool truncated = end != WalkEnd::complete;
  if (matches.empty() && !truncated) return {json("No files found"), false, std::nullopt};
  std::string text;
  for (const auto& match : matches) text += match + "\n";
  text += walk_end_note(end, budget);
  text.pop_back();
  return {json(text), false, json{{"filenames", matches}, {"numFiles", matches.size()}, {"truncated", truncated}}};
}

ToolOutcome run_read(const JsonReader& input, const fs::path& work_dir) {
  const auto path = confined_path(work_dir, input["file_path"].string());
  if (!path) return failure("The file is outside the working folder.");
  std::error_code error;
  if (!fs::is_regular_file(*path, error)) return failure("No such file: " + path->string());
  if (fs::file_size(*path, error) > kReadByteLimit) return failure("The file is too large to read at once.");
  std::ifstream in(*path, std::ios::binary);
  if (!in) return failure("Cannot read " + path->string());
  const auto offset = static_cast<int>(input["offset"].integer_or(1, 1, kMaxLineNumber));
  const auto limit = static_cast<int>(input["limit"].integer_or(kDefaultReadLines, 1, kMaxLineNumber));
  std::ostringstream out;
  std::string line;
  for (int number = 1; std::getline(in, line) && number < offset + limit; ++number) {
    if (number >= offset) out << number << '\t' << line << '\n';
  }
  return {json(out.str()), false, std::nullopt};
}

}  // namespace

ToolKind classify_tool(std::string_view name) {
  static const std::map<std::string_view, ToolKind> kinds{
      {"Read", ToolKind::read_only},      {"Glob", ToolKind::read_only},      {"Grep", ToolKind::read_only},
      {"LS", ToolKind::read_only},        {"TodoWrite", ToolKind::read_only}, {"TaskCreate", ToolKind::read_only},
      {"TaskUpdate", ToolKind::read_only}, {"TaskGet", ToolKind::read_only},  {"TaskList", ToolKind::read_only},
      {"Write", ToolKind::edit},          {"Edit", ToolKind::edit},           {"MultiEdit", ToolKind::edit},
      {"NotebookEdit", ToolKind::edit},   {"Bash", ToolKind::execute},        {"AskUserQuestion", ToolKind::question},
  };
  const auto found = kinds.find(name);
  return found == kinds.end() ? ToolKind::other : found->second;
}

ToolOutcome run_builtin_tool(std::string_view name, const json& input, const fs::path& work_dir,
                             const ToolBudget& budget) {
  if (!input.is_object()) return failure("The tool input must be an object.");
  // A wrong input is the model's to correct: it gets the field and the problem.
  try {
    const JsonReader fields(input);
    if (name == "Glob") return run_glob(fields, work_dir, budget);
    if (name == "Read") return run_read(fields, work_dir);
  } catch (const zelvo::json::JsonReadError& error) {
    return failure(std::string(name) + " input: " + error.what() + ".");
  }
  return failure("The tool \"" + std::string(name) + "\" is not available without a model provider.");
}

namespace {

bool glob_match_at(std::string_view pattern, std::string_view path, bool segment_start) {
  if (pattern.empty()) return path.empty();
  if (pattern.substr(0, 3) == "**/") {
    // Zero or more leading folders.
    if (glob_match_at(pattern.substr(3), path, true)) return true;
    const auto slash = path.find('/');
    return slash != std::string_view::npos && glob_match_at(pattern, path.substr(slash + 1), true);
  }
  if (pattern == "**") return true;
  const char head = pattern.front();
  if (head == '*') {
    // A star never crosses a folder boundary, and hidden names need an explicit dot.
    if (segment_start && !path.empty() && path.front() == '.') return false;
    for (std::size_t i = 0;; ++i) {
      if (glob_match_at(pattern.substr(1), path.substr(i), false)) return true;
      if (i == path.size() || path[i] == '/') return false;
    }
  }
  if (path.empty()) return false;
  if (head == '?') return path.front() != '/' && glob_match_at(pattern.substr(1), path.substr(1), false);
  return head == path.front() && glob_match_at(pattern.substr(1), path.substr(1), head == '/');
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view path) { return glob_match_at(pattern, path, true); }

}  // namespace vesper::agent
