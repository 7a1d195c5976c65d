/*
 * Reads Git-style ignore files and decides whether a path below the walk root is ignored.
 * parse_ignore_text turns a file's text into rules. folder_rules gathers one folder's rules:
 * .git/info/exclude first when asked, then .gitignore, .ignore and .rgignore, so later lines take
 * precedence. for_walk_root seeds a stack with the rules of the parents up to the repository and
 * of the root. enter copies the stack and adds each sub-folder's rules as a walk descends. ignored
 * checks the deepest folder first and, within a folder, the last rule first. Folders are shared
 * through shared_ptr, so each copy made by enter is cheap.
 */
#include "ignore_rules.h"

#include <fstream>
#include <sstream>

#include "glob_pattern.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIgnoreFiles[] = {".gitignore", ".ignore", ".rgignore"};
constexpr GlobOptions kIgnoreGlob{false};

// A file that cannot be opened reads as empty text, which parses to no rules.
std::string read_small_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool rule_matches(const IgnoreRule& rule, std::string_view path, bool is_folder) {
  if (rule.folders_only && !is_folder) return false;
  if (rule.anchored) return glob_match(rule.pattern, path, kIgnoreGlob);
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return glob_match(rule.pattern, name, kIgnoreGlob);
}

}  // namespace

std::vector<IgnoreRule> parse_ignore_text(std::string_view text) {
  std::vector<IgnoreRule> rules;
  std::size_t start = 0;
  // The `<=` and the break at the end together parse a final line that has no newline. A trailing
  // newline yields one empty last line, which is skipped.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Trailing spaces go unless escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() > 1 && line[line.size() - 2] == '\\')) line.pop_back();
    if (line.empty() || line.front() == '#') continue;
    IgnoreRule rule;
    if (line.front() == '!') {
      rule.negated = true;
      line.erase(0, 1);
    } else if (line.front() == '\\' && line.size() > 1 && (line[1] == '!' || line[1] == '#')) {
      line.erase(0, 1);
    }
    if (!line.empty() && line.back() == '/') {
      rule.folders_only = true;
      line.pop_back();
    }
    // A line that was only "!" or "/" leaves nothing to match and is skipped.
    if (line.empty()) continue;
    const auto slash = line.find('/');
    if (slash != std::string::npos) {
      // Any slash left after the trailing one is removed anchors the rule, and a leading slash is
      // then dropped. So "/build" becomes anchored "build", while "docs/" becomes an unanchored,
      // folders-only "docs".
      rule.anchored = true;
      if (slash == 0) line.erase(0, 1);
    }
    // "foo/**" also ignores the folder's contents, which a walk never enters anyway.
    rule.pattern = std::move(line);
    rules.push_back(std::move(rule));
    if (end == text.size()) break;
  }
  return rules;
}

// When the root itself holds .git, no parents are read. Otherwise parents are collected upward
// until one holds .git. If none does, no parent rules are used at all.
IgnoreStack IgnoreStack::for_walk_root(const fs::path& root) {
  IgnoreStack stack;
  std::error_code error;
  std::vector<fs::path> parents;
  bool in_repository = false;
  if (!fs::exists(root / ".git", error)) {
    for (auto folder = root.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      parents.push_back(folder);
      if (fs::exists(folder / ".git", error)) {
        in_repository = true;
        break;
      }
      // At the filesystem root, parent_path returns the same path, which ends the climb.
      if (folder == folder.parent_path()) break;
    }
  }
  if (in_repository) {
    // The outermost folder is pushed first, so ignored(), which walks from the back of the stack,
    // lets deeper folders win.
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
      // An outer file's anchored patterns name paths from its own folder:
      // re-root them at the walk root, dropping those that name other places.
      const std::string prefix = root.lexically_relative(*it).generic_string() + "/";
      std::vector<IgnoreRule> kept;
      // Only the outermost parent, the one holding .git, also reads .git/info/exclude.
      for (auto& rule : folder_rules(*it, it == parents.rbegin())) {
        if (rule.anchored && rule.pattern.rfind("**/", 0) != 0) {
          if (rule.pattern.rfind(prefix, 0) != 0) continue;
          rule.pattern.erase(0, prefix.size());
        }
        kept.push_back(std::move(rule));
      }
      stack.push("", std::move(kept));
    }
  }
  // The root goes on last with relative "", so its rules are checked before any parent's. It reads
  // its own exclude file only when the root is itself the repository.
  stack.push("", folder_rules(root, fs::exists(root / ".git", error)));
  return stack;
}

// Exclude rules go first so that the ignore files, read after them, override them under
// last-match-wins.
std::vector<IgnoreRule> IgnoreStack::folder_rules(const fs::path& folder, bool with_exclude) {
  std::vector<IgnoreRule> rules;
  if (with_exclude) rules = parse_ignore_text(read_small_file(folder / ".git" / "info" / "exclude"));
  for (const char* name : kIgnoreFiles) {
    std::error_code error;
    if (!fs::is_regular_file(folder / name, error)) continue;
    auto more = parse_ignore_text(read_small_file(folder / name));
    rules.insert(rules.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return rules;
}

void IgnoreStack::push(const std::string& relative, std::vector<IgnoreRule> rules) {
  // Empty rule sets are never stored, so only folders that have rules are searched.
  if (rules.empty()) return;
  folders_.push_back(std::make_shared<IgnoreFolder>(IgnoreFolder{relative, std::move(rules)}));
}

// Returns an unchanged copy when the folder has no ignore files; otherwise a copy that shares the
// existing folders and adds this one.
IgnoreStack IgnoreStack::enter(const fs::path& folder, const std::string& relative) const {
  auto rules = folder_rules(folder, false);
  if (rules.empty()) return *this;
  IgnoreStack next = *this;
  next.push(relative, std::move(rules));
  return next;
}

// A folder with a non-empty `relative` applies only to paths strictly inside it, with its prefix
// and '/' removed. For example, folder "src" with rule "*.log" sees "src/a.log" as "a.log". The
// first matching rule decides: a negated rule gives false. With no match, the path is not ignored.
bool IgnoreStack::ignored(const std::string& relative, bool is_folder) const {
  for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
    const auto& folder = **it;
    std::string_view below = relative;
    if (!folder.relative.empty()) {
      if (relative.size() <= folder.relative.size() || relative.compare(0, folder.relative.size(), folder.relative) != 0 ||
          relative[folder.relative.size()] != '/') {
        continue;
      }
      below.remove_prefix(folder.relative.size() + 1);
    }
    for (auto rule = folder.rules.rbegin(); rule != folder.rules.rend(); ++rule) {
      if (rule_matches(*rule, below, is_folder)) return !rule->negated;
    }
  }
  return false;
}

}  // namespace vesper::agent::tools
