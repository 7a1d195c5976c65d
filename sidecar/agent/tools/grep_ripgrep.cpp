#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>

#include "child_process.h"
#include "common/sha256.h"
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

// The alternatives of a name glob, each in a form ripgrep's type globs read
// as we do; empty when the glob names a path or has syntax they may read
// differently (then it is applied to the results only).
std::vector<std::string> ripgrep_name_globs(const std::string& glob) {
  if (glob.find('/') != std::string::npos) return {};
  std::vector<std::string> names;
  const GlobSet alternatives(glob);
  for (const auto& alternative : alternatives.alternatives()) {
    if (alternative.empty() || alternative.front() == '!' ||
        alternative.find_first_of(":,{}") != std::string::npos)
      return {};
    names.push_back(alternative);
  }
  return names;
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
  // Name filters go in as a file type, not --glob: a --glob match re-includes
  // ignored and hidden files, while a type only narrows what the ignore rules
  // keep. Only one type can narrow, so a second filter is applied to the
  // results (as is a path glob, which names no type).
  std::vector<std::string> names = query.type_globs;
  if (names.empty() && query.glob) names = ripgrep_name_globs(*query.glob);
  for (const auto& glob : names) args.insert(args.end(), {"--type-add", "chosen:" + glob});
  if (!names.empty()) args.insert(args.end(), {"--type", "chosen"});
  args.insert(args.end(), {"--regexp", query.pattern, "--", query.root.string()});
  return args;
}

// ripgrep's JSON gives text that is not UTF-8 as base64 "bytes"; the bytes
// themselves are what the built-in search reports.
std::optional<std::string> json_bytes(const json& value) {
  if (!value.is_object()) return std::nullopt;
  if (const auto text = value.find("text"); text != value.end() && text->is_string()) return text->get<std::string>();
  if (const auto bytes = value.find("bytes"); bytes != value.end() && bytes->is_string())
    return zelvo::base64_decode(bytes->get<std::string>());
  return std::nullopt;
}

std::string strip_line_end(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

bool is_hidden_path(const std::string& relative) {
  return (!relative.empty() && relative.front() == '.') || relative.find("/.") != std::string::npos;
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
    const auto path = json_bytes(data.value("path", json()));
    auto text = json_bytes(data.value("lines", json()));
    if (!path || !text) continue;
    auto [at, added] = index.emplace(*path, files.size());
    if (added) files.push_back({fs::path(*path), 0, {}});
    auto& file = files[at->second];
    const bool match = type == "match";
    file.matching_lines += match;
    file.lines.push_back({data.value("line_number", std::size_t(0)), strip_line_end(std::move(*text)), match});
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
  // The same filters as the built-in search, whatever ripgrep made of them:
  // a file type lets hidden files back in.
  std::error_code error_code;
  if (fs::is_directory(query.root, error_code)) {
    std::erase_if(result.files, [&](const GrepFile& file) {
      const auto relative = file.path.lexically_relative(query.root).generic_string();
      return is_hidden_path(relative) || !passes_filters(query, relative);
    });
  }
  // Exit 1 means no match; 2 an error, which with --no-messages is a bad pattern.
  if (run.end == RunEnd::exited && run.status.code == 2 && result.files.empty()) {
    const auto first_line = text.substr(0, text.find('\n'));
    result.error = "Invalid regular expression: " + (first_line.empty() ? query.pattern : first_line);
  }
  return result;
}

}  // namespace vesper::agent::tools
