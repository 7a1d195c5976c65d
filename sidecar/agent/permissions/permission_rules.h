// Permission rules: `Tool` or `Tool(pattern)`, as written in the settings
// files' `permissions.allow` / `permissions.deny` lists and as granted by
// "Allow for session". The syntax is described in sidecar/README.md.
//
// Threading: pure functions; loading reads the files on each call, so edits
// apply to the next tool call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions/shell_command.h"

namespace vesper::agent::permissions {

struct Rule {
  std::string tool;                    // "Bash", "Edit", "WebFetch", ...
  std::optional<std::string> pattern;  // none: every use of the tool
  std::string source;                  // where it came from, for messages

  std::string text() const;            // "Bash(npm test:*)"
  bool operator==(const Rule& other) const { return tool == other.tool && pattern == other.pattern; }
};

// nullopt for text that is not a rule.
std::optional<Rule> parse_rule(std::string_view text, std::string source = {});

struct RuleSet {
  std::vector<Rule> allow;
  std::vector<Rule> deny;
};

// The project's settings file (storage/project_trust.h); the agent's own is storage::agent_settings_file.
std::filesystem::path project_settings_file(const std::filesystem::path& work_dir);

// Rules of both files; a missing file has none, entries that are not rules
// are skipped with one log line each. The project file's allow rules count
// only while the user's approval of that file holds (storage/project_trust.h);
// its deny rules always do.
RuleSet load_rules(const std::filesystem::path& agent_home, const std::filesystem::path& work_dir);
// The rules of a settings file's text; none when it is not a JSON object.
RuleSet parse_settings_rules(const std::string& text, const std::string& source);
// The rules of one parsed settings object (`{"permissions": {"allow": [...], "deny": [...]}}`).
void add_rules_from(const nlohmann::json& settings, const std::string& source, RuleSet& into);

// Which rule names cover a tool: the tool's own name, plus "Edit" for every
// tool that changes files and "Read" for every tool that reads them.
bool rule_covers_tool(const Rule& rule, std::string_view tool_name);

// `*` matches within one path segment, `**` across segments, `?` one
// character; a pattern without wildcards also matches everything below it.
bool path_pattern_matches(std::string_view pattern, std::string_view path);

// A rule's path pattern as an absolute pattern: `~/` is the home folder,
// `/…` stays, anything else is relative to the work folder.
std::string absolute_pattern(std::string_view pattern, const std::filesystem::path& work_dir);

// `npm test:*` matches commands whose words begin with `npm test`; any other
// pattern matches the command's words exactly. Words that the shell would
// expand never match.
bool command_pattern_matches(std::string_view pattern, const SimpleCommand& command);

// For deny rules: whether the pattern could match the program a command
// starts (`words`, name first, as run). The name matches by its last path
// part too (`/bin/rm`), the pattern's other words may have options between
// them, and a word the shell expands could be any word.
bool command_pattern_may_match(std::string_view pattern, const std::vector<ShellWord>& words);

}  // namespace vesper::agent::permissions
