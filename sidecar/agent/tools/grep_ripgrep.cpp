#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "child_process.h"
#include "grep_search.h"
#include "turn_control.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kOutputLimit = 64 * 1024 * 1024;

std::optional<fs::path> find_ripgrep() {
  if (const char* engine = std::getenv("VESPER_GREP_ENGINE"); engine && std::string(engine) == "builtin") {
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::stringstream folders(path);
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    const fs::path candidate = fs::path(folder) / "rg";
    std::error_code error;
    if (fs::is_regular_file(candidate, error) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> arguments(const fs::path& rg, const GrepQuery& query) {
  // No user configuration or global ignore file: the answer must not depend on
  // what is set up outside the project, and must equal the built-in search's.
  std::vector<std::string> args{rg.string(), "--no-config", "--no-messages", "--no-ignore-global", "--no-require-git",
                                "--color", "never"};
  if (query.ignore_case) args.push_back("--ignore-case");
  switch (query.mode) {
    case GrepMode::files_with_matches:
      args.insert(args.end(), {"--files-with-matches", "--null"});
      break;
    case GrepMode::count:
      args.insert(args.end(), {"--count", "--with-filename", "--null"});
      break;
    case GrepMode::content:
      args.push_back("--json");
      if (query.before > 0) args.insert(args.end(), {"--before-context", std::to_string(query.before)});
      if (query.after > 0) args.insert(args.end(), {"--after-context", std::to_string(query.after)});
      break;
  }
  for (const auto& glob : query.type_globs) args.insert(args.end(), {"--type-add", "chosen:" + glob});
  if (!query.type_globs.empty()) args.insert(args.end(), {"--type", "chosen"});
  // No --glob: ripgrep lets a glob re-include ignored files and drops folders
  // that a path pattern does not name; the caller filters paths instead.
  args.insert(args.end(), {"--regexp", query.pattern, "--", query.root.string()});
  return args;
}

std::string strip_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

void parse_json_lines(const std::string& output, std::vector<GrepFile>& files) {
  std::map<std::string, std::size_t> index;
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    const auto event = json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    const auto type = event.value("type", "");
    if (type != "match" && type != "context") continue;
    const auto& data = event["data"];
    if (!data["path"].contains("text") || !data["lines"].contains("text")) continue;
    const auto path = data["path"]["text"].get<std::string>();
    auto [at, added] = index.emplace(path, files.size());
    if (added) files.push_back({fs::path(path), 0, {}});
    auto& file = files[at->second];
    const bool match = type == "match";
    file.matching_lines += match;
    file.lines.push_back({data.value("line_number", std::size_t(0)), strip_line_end(data["lines"]["text"]), match});
  }
}

// "path\0" per file, or "path\0count\n" when counting.
void parse_file_list(GrepMode mode, const std::string& text, std::vector<GrepFile>& files) {
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\0', start);
    if (end == std::string::npos) break;
    GrepFile file{fs::path(text.substr(start, end - start)), 1, {}};
    start = end + 1;
    if (mode == GrepMode::count) {
      const auto line_end = text.find('\n', start);
      file.matching_lines = std::strtoull(text.substr(start, line_end - start).c_str(), nullptr, 10);
      start = line_end == std::string::npos ? text.size() : line_end + 1;
    } else if (start < text.size() && text[start] == '\n') {
      ++start;
    }
    files.push_back(std::move(file));
  }
}

}  // namespace

std::optional<GrepResult> grep_ripgrep(const GrepQuery& query, const ToolBudget& budget) {
  const auto rg = find_ripgrep();
  if (!rg) return std::nullopt;
  GrepResult result;
  std::string error;
  auto child = ChildProcess::start({arguments(*rg, query), {}, std::nullopt, {}}, error);
  if (!child.started()) return std::nullopt;
  CappedOutput output(kOutputLimit, 0);
  const auto run = capture_output(
      child, output, std::chrono::steady_clock::now() + budget.max_walk_time,
      [&] { return budget.control && budget.control->stopped(); }, kOutputLimit);
  if (run.end == RunEnd::stopped) result.end = WalkEnd::stopped;
  if (run.end == RunEnd::timed_out) result.end = WalkEnd::time_limit;
  if (run.end == RunEnd::output_limit) result.end = WalkEnd::entry_limit;
  const std::string text = output.text();
  if (query.mode == GrepMode::content) {
    parse_json_lines(text, result.files);
  } else {
    parse_file_list(query.mode, text, result.files);
  }
  // Exit 1 means no match; 2 an error, which with --no-messages is a bad pattern.
  if (run.end == RunEnd::exited && run.status.code == 2 && result.files.empty()) {
    const auto first_line = text.substr(0, text.find('\n'));
    result.error = "Invalid regular expression: " + (first_line.empty() ? query.pattern : first_line);
  }
  return result;
}

}  // namespace vesper::agent::tools
