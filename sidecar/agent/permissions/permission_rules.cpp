/*
 * Reads permission rules of the form Tool or Tool(pattern) from the settings files and tells
 * whether a rule speaks to a tool, a path or a shell command. load_rules takes the agent home's
 * settings first, then the project's: its deny rules always count, its allow rules only once the
 * project settings are approved. Path patterns are made absolute by absolute_pattern before
 * path_pattern_matches compares them. Commands are matched word by word, exactly or as a prefix,
 * and command_pattern_may_match is the looser form for words the shell expands.
 */
#include "permissions/permission_rules.h"

#include <algorithm>
#include <cctype>
#include <iostream>

#include "common/json_reader.h"
#include "permissions/command_effects.h"
#include "common/whole_file.h"
#include "storage/agent_home.h"
#include "storage/project_trust.h"

namespace vesper::agent::permissions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool is_tool_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

bool glob_at(std::string_view pattern, std::string_view path) {
  while (!pattern.empty()) {
    if (pattern.substr(0, 2) == "**") {
      auto rest = pattern.substr(2);
      // "a/**/b" also matches "a/b".
      if (rest.substr(0, 1) == "/" && glob_at(rest.substr(1), path)) return true;
      for (std::size_t i = 0; i <= path.size(); ++i)
        if (glob_at(rest, path.substr(i))) return true;
      return false;
    }
    if (pattern.front() == '*') {
      for (std::size_t i = 0; i <= path.size(); ++i) {
        if (glob_at(pattern.substr(1), path.substr(i))) return true;
        // The slash has just been tried as the start of the rest, so stopping here keeps `*` from
        // crossing into the next folder.
        if (i < path.size() && path[i] == '/') break;
      }
      return false;
    }
    if (path.empty()) return false;
    if (pattern.front() == '?' ? path.front() == '/' : pattern.front() != path.front()) return false;
    pattern.remove_prefix(1);
    path.remove_prefix(1);
  }
  return path.empty();
}

// Splits on spaces and tabs only, and runs of them give no empty words, so "git  push" becomes
// {"git", "push"}.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (!word.empty()) words.push_back(std::exchange(word, {}));
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}


}  // namespace

std::string Rule::text() const { return pattern ? tool + "(" + *pattern + ")" : tool; }

std::optional<Rule> parse_rule(std::string_view text, std::string source) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::size_t name_end = 0;
  while (name_end < text.size() && is_tool_name_char(text[name_end])) ++name_end;
  if (name_end == 0) return std::nullopt;
  Rule rule{std::string(text.substr(0, name_end)), std::nullopt, std::move(source)};
  if (name_end == text.size()) return rule;
  // Anything after the name must be one parenthesised pattern reaching the end, so "Bash(ls" and
  // "Bash ls" are not rules and come back empty.
  if (text[name_end] != '(' || text.back() != ')') return std::nullopt;
  const auto pattern = text.substr(name_end + 1, text.size() - name_end - 2);
  // "Bash(*)" and "Bash()" mean the whole tool.
  if (pattern.empty() || pattern == "*") return rule;
  rule.pattern = std::string(pattern);
  return rule;
}

fs::path project_settings_file(const fs::path& work_dir) { return storage::project_settings_file(work_dir); }

void add_rules_from(const json& settings, const std::string& source, RuleSet& into) {
  const zelvo::json::JsonReader reader(settings, source, [](const std::string& problem) {
    std::cerr << "permission rules: ignoring " << problem << '\n';
  });
  const auto permissions = reader["permissions"];
  // Entries that are not strings or do not parse are reported and skipped, so one bad entry does
  // not drop the rest of its list.
  for (auto [key, list] : {std::pair{"allow", &into.allow}, {"deny", &into.deny}}) {
    const auto entries = permissions[key];
    if (!entries.is_array()) continue;
    for (const auto& entry : entries.raw()) {
      auto rule = entry.is_string() ? parse_rule(entry.get<std::string>(), source) : std::nullopt;
      if (!rule) {
        std::cerr << "permission rules: ignoring " << entry.dump() << " in " << source << " (not a rule)\n";
        continue;
      }
      list->push_back(std::move(*rule));
    }
  }
}

RuleSet parse_settings_rules(const std::string& text, const std::string& source) {
  RuleSet rules;
  auto parsed = zelvo::json::parse(text, zelvo::json::kStoredFileMaxDepth);
  // A file that fails to parse or is not an object contributes no rules at all, rather than some
  // of them.
  if (!parsed.ok() || !parsed.value.is_object()) {
    std::cerr << "permission rules: " << source << " is not a JSON object; its rules are ignored\n";
    return rules;
  }
  add_rules_from(parsed.value, source, rules);
  return rules;
}

RuleSet load_rules(const fs::path& agent_home, const fs::path& work_dir) {
  RuleSet rules;
  if (!agent_home.empty()) {
    const auto file = storage::agent_settings_file(agent_home);
    if (const auto text = zelvo::read_whole_file(file)) rules = parse_settings_rules(*text, file.string());
  }
  if (!work_dir.empty()) {
    const auto project = storage::review_project_settings(agent_home, work_dir);
    if (project.exists) {
      auto found = parse_settings_rules(project.text, project.file.string());
      auto& deny = found.deny;
      rules.deny.insert(rules.deny.end(), std::make_move_iterator(deny.begin()), std::make_move_iterator(deny.end()));
      // Without approval, the project's settings can add deny rules but no allow rules, so they
      // can only tighten what is allowed.
      if (project.approved) {
        auto& allow = found.allow;
        rules.allow.insert(rules.allow.end(), std::make_move_iterator(allow.begin()),
                           std::make_move_iterator(allow.end()));
      }
    }
  }
  return rules;
}

bool rule_covers_tool(const Rule& rule, std::string_view tool_name) {
  if (rule.tool == tool_name) return true;
  // An Edit rule also speaks for the other tools that change files, and a Read rule for those that
  // list or search them.
  if (rule.tool == "Edit")
    return tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit";
  if (rule.tool == "Read") return tool_name == "Glob" || tool_name == "Grep" || tool_name == "LS";
  return false;
}

bool path_pattern_matches(std::string_view pattern, std::string_view path) {
  // Without wildcards a pattern names a file or a whole folder: "/a/b" matches "/a/b" and "/a/b/c"
  // but not "/a/bc". Trailing slashes are dropped first, except in a lone "/", which then covers
  // every absolute path.
  if (pattern.find_first_of("*?") == std::string_view::npos) {
    while (pattern.size() > 1 && pattern.back() == '/') pattern.remove_suffix(1);
    if (path == pattern) return true;
    return path.size() > pattern.size() && path.substr(0, pattern.size()) == pattern &&
           (pattern.back() == '/' || path[pattern.size()] == '/');
  }
  return glob_at(pattern, path);
}

std::string absolute_pattern(std::string_view pattern, const fs::path& work_dir) {
  // "~/" patterns are taken from the user's home, absolute ones are kept, and any other is taken
  // relative to the work folder, so "./src" and "src" name the same place. All of them come back
  // normalised.
  if (pattern == "~" || pattern.substr(0, 2) == "~/") {
    return (storage::user_home_directory() / std::string(pattern.substr(std::min<std::size_t>(2, pattern.size()))))
        .lexically_normal()
        .string();
  }
  if (pattern.substr(0, 1) == "/") return fs::path(std::string(pattern)).lexically_normal().string();
  if (pattern.substr(0, 2) == "./") pattern.remove_prefix(2);
  return (work_dir / std::string(pattern)).lexically_normal().string();
}

bool command_pattern_matches(std::string_view pattern, const SimpleCommand& command) {
  // A trailing ":*" makes the rest a prefix of words: "git push:*" matches `git push origin`,
  // while plain "git push" matches only `git push`. Each wanted word must be a literal word of the
  // command, so a word the shell expands never matches.
  const bool prefix = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ":*";
  const auto wanted = split_words(prefix ? pattern.substr(0, pattern.size() - 2) : pattern);
  if (wanted.empty() || command.words.size() < wanted.size()) return false;
  if (!prefix && command.words.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (!command.words[i].literal || command.words[i].text != wanted[i]) return false;
  return true;
}

bool command_pattern_may_match(std::string_view pattern, const std::vector<ShellWord>& words) {
  // Looser than command_pattern_matches: the program name may be spelled differently as long as
  // program_name agrees, the other wanted words need only appear in order, and ":*" makes no
  // difference.
  const bool prefix = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ":*";
  const auto wanted = split_words(prefix ? pattern.substr(0, pattern.size() - 2) : pattern);
  if (wanted.empty() || words.empty()) return false;
  const auto& name = words.front();
  if (name.literal && name.text != wanted.front() && program_name(name.text) != program_name(wanted.front())) return false;
  // The other words in order, options between them allowed (`git -C dir
  // push` is still `git push`); a word the shell expands could be any.
  std::size_t next = 1;
  for (std::size_t i = 0; i < words.size() && next < wanted.size(); ++i) {
    // A word the shell expands, the program name included, could be any of the words still wanted,
    // so the command may match.
    if (!words[i].literal) return true;
    if (i > 0 && words[i].text == wanted[next]) ++next;
  }
  return next == wanted.size();
}

}  // namespace vesper::agent::permissions
