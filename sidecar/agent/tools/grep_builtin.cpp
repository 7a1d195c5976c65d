/*
 * Runs searches without an external engine. It walks the root, or reads the single file it names,
 * and filters each file by type and glob. Files over 50 MiB, unreadable files and binary files are
 * skipped. Matches are found over the whole file text with the regex wrapper; each hit is mapped
 * back to its line, and the search resumes at the next line, so a line counts once. Content mode
 * adds context lines around each match. passes_filters is also applied to ripgrep's results, so
 * both engines filter alike.
 */
#include <algorithm>
#include <cstring>
#include <map>

#include "common/whole_file.h"
#include "file_kind.h"
#include "glob_pattern.h"
#include "grep_search.h"
#include "posix_regex.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;

// 50 MiB; fs::file_size reports a failure as the largest uintmax_t, so unreadable sizes also
// exceed this.
constexpr std::uintmax_t kLargestFile = 50 * 1024 * 1024;

// Line starts are found on demand; numbers count from 1.
struct Lines {
  const std::string& text;
  std::size_t end_of(std::size_t start) const {
    const auto end = text.find('\n', start);
    return end == std::string::npos ? text.size() : end;
  }
  std::string line(std::size_t start) const {
    auto end = end_of(start);
    // Drops the '\r' of a CRLF line end.
    if (end > start && text[end - 1] == '\r') --end;
    return text.substr(start, end - start);
  }
};

// Matching lines of one file: their starts, in order.
std::vector<std::size_t> matching_line_starts(const Regex& regex, const std::string& text, bool first_only) {
  std::vector<std::size_t> starts;
  const Lines lines{text};
  std::size_t from = 0;
  // Allows a match starting at the very end of the text.
  while (from <= text.size()) {
    const auto found = regex.find(text, from);
    if (!found) break;
    // The nearest newline before the match marks the line's start; a match at offset 0 is on the
    // first line.
    const auto newline = found->first == 0 ? std::string::npos : text.rfind('\n', found->first - 1);
    const std::size_t start = newline == std::string::npos ? 0 : newline + 1;
    const std::size_t end = lines.end_of(start);
    // A match that runs over a line end (through \s) counts only if the line matches alone.
    const bool within = found->second <= end || regex.find(lines.line(start), 0).has_value();
    if (within) {
      starts.push_back(start);
      if (first_only) break;
    }
    if (end >= text.size()) break;
    // Resuming after the line end means several matches on one line give one start.
    from = end + 1;
  }
  return starts;
}

void add_content(const GrepQuery& query, const std::string& text, const std::vector<std::size_t>& starts, GrepFile& file) {
  // Number every line once, then take matches with their context.
  std::vector<std::size_t> line_starts{0};
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A trailing newline does not open an empty last line: "a\nb\n" gives starts {0, 2}.
    if (text[i] == '\n' && i + 1 < text.size()) line_starts.push_back(i + 1);
  }
  std::vector<std::size_t> match_indexes;
  for (const auto start : starts) {
    // Each match start is mapped to a line index by binary search over the line starts.
    match_indexes.push_back(std::size_t(std::lower_bound(line_starts.begin(), line_starts.end(), start) - line_starts.begin()));
  }
  const Lines lines{text};
  std::map<std::size_t, bool> shown;  // line index -> is a match
  for (const auto index : match_indexes) {
    // Clipped at the first line: a match at index 1 with before = 3 starts at 0.
    const std::size_t from = index > std::size_t(query.before) ? index - query.before : 0;
    const std::size_t to = std::min(line_starts.size() - 1, index + std::size_t(query.after));
    // emplace leaves existing entries, so overlapping windows merge and the ordered map yields
    // each line once, in order.
    for (std::size_t i = from; i <= to; ++i) shown.emplace(i, false);
    // Set after the window, so a match line stays marked even if it was already added as another
    // match's context.
    shown[index] = true;
  }
  // Line numbers are shown counting from 1.
  for (const auto& [index, match] : shown) file.lines.push_back({index + 1, lines.line(line_starts[index]), match});
}

void search_file(const GrepQuery& query, const Regex& regex, const fs::path& path, GrepResult& result) {
  std::error_code error;
  // Both oversized files and files whose size cannot be read are skipped.
  if (fs::file_size(path, error) > kLargestFile) return;
  const auto bytes = zelvo::read_whole_file(path);
  if (!bytes || looks_binary(*bytes)) return;
  // In files-with-matches mode only the first match is sought, so matching_lines is 1 there.
  const bool first_only = query.mode == GrepMode::files_with_matches;
  const auto starts = matching_line_starts(regex, *bytes, first_only);
  if (starts.empty()) return;
  GrepFile file{path, starts.size(), {}};
  if (query.mode == GrepMode::content) add_content(query, *bytes, starts, file);
  result.files.push_back(std::move(file));
}

}  // namespace

GrepResult grep_builtin(const GrepQuery& query, const ToolBudget& budget) {
  GrepResult result;
  const Regex regex(query.pattern, query.ignore_case);
  if (!regex.error().empty()) {
    result.error = "Invalid regular expression: " + regex.error();
    return result;
  }
  std::error_code error;
  // A root that is not a folder is searched as one file without the type and glob filters; a
  // missing root gives an empty result.
  if (!fs::is_directory(query.root, error)) {
    search_file(query, regex, query.root, result);
    return result;
  }
  // Default WalkOptions: hidden names skipped, no depth limit.
  result.end = walk_files(query.root, WalkOptions{}, budget, [&](const WalkedFile& file) {
    if (passes_filters(query, file.relative)) search_file(query, regex, file.path, result);
  });
  return result;
}

std::vector<std::string> type_globs(const std::string& type) {
  // Built once; names like "Makefile" are exact file names, not extensions.
  static const std::map<std::string, std::vector<std::string>> kTypes{
      {"c", {"*.c", "*.h"}},
      {"cpp", {"*.cpp", "*.cc", "*.cxx", "*.c++", "*.hpp", "*.hh", "*.hxx", "*.h", "*.inl"}},
      {"cs", {"*.cs"}},
      {"css", {"*.css", "*.scss", "*.sass", "*.less"}},
      {"cmake", {"CMakeLists.txt", "*.cmake"}},
      {"dart", {"*.dart"}},
      {"docker", {"Dockerfile", "*.dockerfile", "Dockerfile.*"}},
      {"go", {"*.go"}},
      {"html", {"*.html", "*.htm"}},
      {"java", {"*.java"}},
      {"js", {"*.js", "*.jsx", "*.mjs", "*.cjs"}},
      {"json", {"*.json", "*.jsonc"}},
      {"kotlin", {"*.kt", "*.kts"}},
      {"lua", {"*.lua"}},
      {"make", {"Makefile", "makefile", "GNUmakefile", "*.mk", "*.mak"}},
      {"md", {"*.md", "*.markdown", "*.mdx"}},
      {"php", {"*.php"}},
      {"py", {"*.py", "*.pyi"}},
      {"rb", {"*.rb", "Gemfile", "Rakefile"}},
      {"rust", {"*.rs"}},
      {"scala", {"*.scala", "*.sc"}},
      {"sh", {"*.sh", "*.bash", "*.zsh"}},
      {"sql", {"*.sql"}},
      {"svelte", {"*.svelte"}},
      {"swift", {"*.swift"}},
      {"toml", {"*.toml"}},
      {"ts", {"*.ts", "*.tsx", "*.mts", "*.cts"}},
      {"txt", {"*.txt"}},
      {"vue", {"*.vue"}},
      {"xml", {"*.xml", "*.xsd", "*.xsl"}},
      {"yaml", {"*.yml", "*.yaml"}},
  };
  // Each alias maps to a key of kTypes, so one lookup resolves it: "typescript" gives "ts".
  static const std::map<std::string, std::string> kAliases{
      {"javascript", "js"}, {"typescript", "ts"}, {"python", "py"}, {"ruby", "rb"}, {"rs", "rust"},
      {"markdown", "md"},   {"yml", "yaml"},      {"kt", "kotlin"}, {"c++", "cpp"}, {"shell", "sh"},
      {"golang", "go"},     {"csharp", "cs"},
  };
  const auto alias = kAliases.find(type);
  const auto found = kTypes.find(alias == kAliases.end() ? type : alias->second);
  return found == kTypes.end() ? std::vector<std::string>{} : found->second;
}

bool passes_filters(const GrepQuery& query, const std::string& relative) {
  const auto slash = relative.rfind('/');
  // The last segment: "src/a.c" gives "a.c".
  const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
  // Dots are not special here, so "*.ts" also matches a dotted name; hidden paths are excluded by
  // the walk and by the ripgrep engine itself.
  constexpr GlobOptions kAnyName{false};
  // Type patterns match the name only, and any one of them suffices.
  if (!query.type_globs.empty()) {
    const bool typed = std::any_of(query.type_globs.begin(), query.type_globs.end(),
                                   [&](const std::string& glob) { return glob_match(glob, name, kAnyName); });
    if (!typed) return false;
  }
  if (query.glob) {
    const bool by_path = query.glob->find('/') != std::string::npos;
    // Compiled on the first call and reused for the rest of the query.
    if (!query.glob_set) query.glob_set.emplace(*query.glob, kAnyName);
    if (!query.glob_set->matches(by_path ? relative : name)) return false;
  }
  return true;
}

}  // namespace vesper::agent::tools
