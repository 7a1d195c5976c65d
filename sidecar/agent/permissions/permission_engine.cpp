#include "permissions/permission_engine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>

#include "permissions/bash_line.h"
#include "storage/agent_home.h"
#include "storage/project_trust.h"
#include "tools.h"

namespace vesper::agent::permissions {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kPlanRefusal =
    "Plan mode is on: only read-only tools may run. Switch the permission mode to let the agent make changes.";
const char* const kNoAsking = "The permission mode does not allow asking, and this tool needs consent.";

std::string string_field(const json& input, const char* key) {
  const auto found = input.is_object() ? input.find(key) : input.end();
  return input.is_object() && found != input.end() && found->is_string() ? found->get<std::string>() : std::string();
}

PermissionDecision allowed() { return {Verdict::allow, {}, {}}; }
PermissionDecision refused(std::string reason) { return {Verdict::deny, std::move(reason), {}}; }
PermissionDecision ask_user(std::string_view mode, std::vector<Rule> grants) {
  if (mode == "dontAsk") return refused(kNoAsking);
  return {Verdict::ask, {}, std::move(grants)};
}

std::string refusal_by(const Rule& rule, std::string_view tool_name) {
  std::string reason = "Permission to use " + std::string(tool_name) + " was denied by the rule \"" + rule.text() + "\"";
  if (!rule.source.empty()) reason += " in " + rule.source;
  return reason + ".";
}

// Both the path as written and where its symbolic links finally lead (also
// through a link whose target does not exist yet), so a link inside the
// project cannot step around a rule about its target. A chain of links too
// long to follow leaves an empty form, which is never inside anything.
std::vector<std::string> path_forms(const fs::path& path) {
  std::vector<std::string> forms{path.lexically_normal().string()};
  const auto resolved = final_target(path);
  if (resolved.string() != forms.front()) forms.push_back(resolved.string());
  return forms;
}

bool rule_matches_path(const Rule& rule, const fs::path& target, const fs::path& work_dir) {
  if (!rule.pattern) return true;
  if (target.empty()) return false;
  // Relative patterns against the work folder as named and as resolved, since
  // targets may come with their links followed.
  for (const auto& root : path_forms(work_dir)) {
    const auto pattern = absolute_pattern(*rule.pattern, root);
    for (const auto& form : path_forms(target))
      if (path_pattern_matches(pattern, form)) return true;
  }
  return false;
}

std::string url_host(const std::string& url) {
  auto start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  auto end = url.find_first_of("/?#", start);
  auto host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (const auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host.erase(colon);
  for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// A rule for a tool that is neither Bash nor a file tool: bare names match;
// "WebFetch(domain:example.com)" matches that host and its subdomains.
bool rule_matches_other(const Rule& rule, const json& input) {
  if (!rule.pattern) return true;
  const std::string_view pattern = *rule.pattern;
  if (pattern.substr(0, 7) != "domain:") return false;
  const auto host = url_host(string_field(input, "url"));
  const auto domain = std::string(pattern.substr(7));
  return !host.empty() && (host == domain || (host.size() > domain.size() &&
                                              host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
                                              host[host.size() - domain.size() - 1] == '.'));
}

// For allow rules: every form of the path must match, so a link cannot
// carry a grant for its own name over to where it leads.
bool rule_covers_path(const Rule& rule, const fs::path& target, const fs::path& work_dir) {
  if (!rule.pattern) return true;
  if (target.empty()) return false;
  for (const auto& form : path_forms(target)) {
    bool matched = false;
    for (const auto& root : path_forms(work_dir))
      matched = matched || (!form.empty() && path_pattern_matches(absolute_pattern(*rule.pattern, root), form));
    if (!matched) return false;
  }
  return true;
}

const Rule* first_match(const std::vector<Rule>& rules, std::string_view tool_name,
                        const std::function<bool(const Rule&)>& matches) {
  for (const auto& rule : rules)
    if (rule_covers_tool(rule, tool_name) && matches(rule)) return &rule;
  return nullptr;
}

bool any_match(const PermissionQuery& query, std::string_view tool_name, const std::function<bool(const Rule&)>& matches) {
  return first_match(query.rules.allow, tool_name, matches) || first_match(query.grants, tool_name, matches);
}

std::string relative_folder_pattern(const fs::path& target, const fs::path& work_dir) {
  for (const auto& root : path_forms(work_dir)) {
    const auto folder = target.parent_path().lexically_relative(root);
    if (folder.empty() || *folder.begin() == "..") continue;
    return folder == "." ? std::string("*") : folder.generic_string() + "/*";
  }
  return target.parent_path().string() + "/*";
}

// "Allow for session" on a file change covers the other files of its folder
// (not its sub-folders) for the same family of tools.
std::vector<Rule> edit_grant(const fs::path& target, const fs::path& work_dir) {
  return {Rule{"Edit", relative_folder_pattern(target, work_dir), "session"}};
}

// A path as a rule pattern that matches only that path (and, for a folder,
// what is below it); nullopt when its name holds pattern characters.
std::optional<std::string> exact_pattern(const fs::path& target, const fs::path& work_dir) {
  auto text = target.string();
  if (target.empty() || text.find_first_of("*?") != std::string::npos || target == target.root_path()) return std::nullopt;
  const auto relative = target.lexically_relative(work_dir);
  if (!relative.empty() && *relative.begin() != ".." && relative != ".") text = relative.generic_string();
  // A relative pattern starting with "~" or "/" would mean something else.
  if (text.front() == '~') return std::nullopt;
  return text;
}

// "Allow for session" on a read elsewhere covers what was read: that file, or
// that folder and what is below it when a folder was read.
std::vector<Rule> read_grant(const fs::path& target) {
  const auto pattern = exact_pattern(target, {});
  if (!pattern) return {};  // never the whole disk
  return {Rule{"Read", *pattern, "session"}};
}

// True when `form` is `folder` or lies below it (either view of the folder:
// as named, or with its links followed).
bool contains(const fs::path& folder, const fs::path& form) {
  for (const auto& root : {final_target(folder), folder.lexically_normal()}) {
    if (root.empty()) continue;
    const auto relative = form.lexically_relative(root);
    if (!relative.empty() && *relative.begin() != "..") return true;
  }
  return false;
}

// A read of something outside the work folder and the session's own folders
// (links followed). A call without a path reads the work folder.
bool reads_outside(const fs::path& target, const PermissionQuery& query) {
  if (target.empty()) return false;
  for (const auto& form : path_forms(target)) {
    bool inside = contains(query.work_dir, form);
    for (const auto& folder : query.readable_folders) inside = inside || contains(folder, form);
    if (!inside) return true;
  }
  return false;
}

bool looks_like_subcommand(const std::string& word) {
  if (word.empty() || !std::islower(static_cast<unsigned char>(word.front()))) return false;
  for (unsigned char c : word)
    if (!std::islower(c) && !std::isdigit(c) && c != '-' && c != '_') return false;
  return true;
}

// Programs whose second word names what they do (`git status`, `npm test`).
bool has_subcommands(const std::string& program) {
  static constexpr std::array<std::string_view, 30> kPrograms{
      "git",    "npm",    "yarn",   "pnpm",  "bun",   "cargo",  "go",        "docker", "podman",   "kubectl",
      "make",   "pip",    "pip3",   "poetry", "uv",   "gh",     "dotnet",    "mvn",    "gradle",   "deno",
      "composer", "terraform", "helm", "swift", "rustup", "conda", "nx",      "turbo",  "pytest",   "just"};
  return std::find(kPrograms.begin(), kPrograms.end(), program) != kPrograms.end();
}

// "Allow for session" on `npm test --watch` covers `npm test …` (the paths
// those words name are still checked one by one); any other command is
// covered only exactly as written.
std::optional<Rule> command_grant(const SimpleCommand& command) {
  const auto& words = command.words;
  if (words.empty() || !words[0].literal) return std::nullopt;
  if (words.size() >= 2 && words[1].literal && has_subcommands(words[0].text) && looks_like_subcommand(words[1].text))
    return Rule{"Bash", words[0].text + " " + words[1].text + ":*", "session"};
  std::string exact;
  for (const auto& word : words) {
    if (!word.literal || word.text.find_first_of(" \t\n") != std::string::npos || word.text.empty())
      return std::nullopt;
    exact += (exact.empty() ? "" : " ") + word.text;
  }
  return Rule{"Bash", exact, "session"};
}

const Rule* first_bash_deny(const std::vector<Rule>& deny) {
  for (const auto& rule : deny)
    if (rule.tool == "Bash") return &rule;
  return nullptr;
}

// A pattern path's leading folder: the part before its first wildcard.
fs::path pattern_root(const std::string& pattern) {
  const auto wildcard = pattern.find_first_of("*?");
  if (wildcard == std::string::npos) return pattern;
  const auto slash = pattern.rfind('/', wildcard);
  return slash == std::string::npos ? fs::path() : fs::path(pattern.substr(0, std::max<std::size_t>(slash, 1)));
}

// True when a read-deny rule could match something inside `folder`.
bool folder_may_hold_denied(const Rule& rule, const fs::path& folder, const fs::path& work_dir) {
  if (!rule.pattern) return true;
  for (const auto& root : path_forms(work_dir)) {
    const auto denied_root = pattern_root(absolute_pattern(*rule.pattern, root));
    for (const auto& form : path_forms(folder)) {
      if (denied_root.empty() || form.empty()) return true;
      if (contains(fs::path(form), denied_root) || contains(denied_root, fs::path(form))) return true;
    }
  }
  return false;
}

bool is_folder(const fs::path& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

PermissionDecision decide_bash(const PermissionQuery& query) {
  const auto& deny = query.rules.deny;
  const auto read = read_bash_line(string_field(query.input, "command"),
                                   query.shell_folder.empty() ? query.work_dir : query.shell_folder);
  // A line that runs nothing (no command given) has nothing to check; only
  // bypass mode lets it through without a prompt.
  if (read && read->commands.empty() && query.mode == "bypassPermissions") return allowed();
  if (!read || read->commands.empty()) {
    // A line we cannot read might run or read anything: never silently.
    if (const auto* rule = first_bash_deny(deny); rule && !rule->pattern) return refused(refusal_by(*rule, "Bash"));
    if (query.mode == "plan") return refused(kPlanRefusal);
    return ask_user(query.mode, {});
  }
  const BashLine& line = *read;

  // Deny rules, on every program the line starts.
  for (const auto& run : line.runs) {
    const auto* rule = first_match(deny, "Bash", [&](const Rule& r) {
      return !r.pattern || command_pattern_may_match(*r.pattern, run);
    });
    if (rule) return refused(refusal_by(*rule, "Bash"));
  }
  if (const auto* rule = first_bash_deny(deny); rule && line.runs_unknown)
    return refused(refusal_by(*rule, "Bash") + " The line runs a command whose name is only known when it runs.");
  for (const auto& file : line.writes) {
    const auto* rule = first_match(deny, "Edit", [&](const Rule& r) { return rule_matches_path(r, file, query.work_dir); });
    if (rule) return refused(refusal_by(*rule, "Bash"));
  }
  for (const auto& list : {&line.reads, &line.lists}) {
    for (const auto& file : *list) {
      const auto* rule = first_match(deny, "Read", [&](const Rule& r) { return rule_matches_path(r, file, query.work_dir); });
      if (rule) return refused(refusal_by(*rule, "Bash"));
    }
  }
  if (query.mode == "plan") return refused(kPlanRefusal);

  // What may read a denied file, and writes outside the work folder or into
  // `.git`, are asked about in every mode.
  const auto read_deny = [&](const std::function<bool(const Rule&)>& matches) {
    for (const auto& rule : deny)
      if (rule.tool == "Read" && matches(rule)) return true;
    return false;
  };
  // A program we cannot name may read anything.
  if ((line.reads_unknown || line.runs_unknown) && read_deny([](const Rule&) { return true; }))
    return ask_user(query.mode, {});
  for (const auto& file : line.reads)
    if (is_folder(file) && read_deny([&](const Rule& r) { return folder_may_hold_denied(r, file, query.work_dir); }))
      return ask_user(query.mode, {});
  for (const auto& file : line.writes)
    if (is_protected_write(file, query.work_dir)) return ask_user(query.mode, {});
  if (query.mode == "bypassPermissions") return allowed();
  for (const auto& file : line.writes)
    if (changes_permission_settings(file, query.work_dir, query.agent_home)) return ask_user(query.mode, {});

  const auto bash_allowed = [&](const std::function<bool(const Rule&)>& matches) { return any_match(query, "Bash", matches); };
  if (line.runs_unknown && !bash_allowed([](const Rule& r) { return !r.pattern; })) return ask_user(query.mode, {});
  std::vector<Rule> grants;
  const auto add_grant = [&](Rule grant) {
    if (std::find(grants.begin(), grants.end(), grant) == grants.end()) grants.push_back(std::move(grant));
  };
  for (const auto& part : line.commands) {
    if (part.words.empty()) continue;
    if (bash_allowed([&](const Rule& r) { return !r.pattern || command_pattern_matches(*r.pattern, part); })) continue;
    auto grant = command_grant(part);
    if (!grant) return ask_user(query.mode, {});
    add_grant(std::move(*grant));
  }
  for (const auto& file : line.writes) {
    if (query.mode == "acceptEdits") continue;
    if (any_match(query, "Edit", [&](const Rule& r) { return rule_covers_path(r, file, query.work_dir); })) continue;
    const auto pattern = exact_pattern(file.lexically_normal(), query.work_dir);
    if (!pattern) return ask_user(query.mode, {});
    add_grant(Rule{"Edit", *pattern, "session"});
  }
  for (const auto& list : {&line.reads, &line.lists}) {
    for (const auto& file : *list) {
      if (!reads_outside(file, query)) continue;
      if (any_match(query, "Read", [&](const Rule& r) { return rule_covers_path(r, file, query.work_dir); })) continue;
      auto grant = read_grant(file.lexically_normal());
      if (grant.empty()) return ask_user(query.mode, {});
      add_grant(std::move(grant.front()));
    }
  }
  if (grants.empty() && !query.always_ask) return allowed();
  return ask_user(query.mode, std::move(grants));
}

PermissionDecision decide_file_tool(const PermissionQuery& query, ToolKind kind) {
  const auto target = tool_target_path(query.tool_name, query.input, query.work_dir);
  const auto matches = [&](const Rule& r) { return rule_matches_path(r, target, query.work_dir); };
  const auto covers = [&](const Rule& r) { return rule_covers_path(r, target, query.work_dir); };
  if (const auto* rule = first_match(query.rules.deny, query.tool_name, matches))
    return refused(refusal_by(*rule, query.tool_name));
  if (kind == ToolKind::read_only) {
    if (query.mode == "bypassPermissions" || any_match(query, query.tool_name, covers)) return allowed();
    if (reads_outside(target, query)) return ask_user(query.mode, read_grant(target));
    if (!query.always_ask) return allowed();
    return ask_user(query.mode, {});
  }
  if (query.mode == "plan") return refused(kPlanRefusal);
  if (is_protected_write(target, query.work_dir)) return ask_user(query.mode, {});
  if (query.mode == "bypassPermissions") return allowed();
  if (changes_permission_settings(target, query.work_dir, query.agent_home)) return ask_user(query.mode, {});
  if (any_match(query, query.tool_name, covers)) return allowed();
  if (query.mode == "acceptEdits" && !query.always_ask) return allowed();
  return ask_user(query.mode, edit_grant(target, query.work_dir));
}

PermissionDecision decide_other(const PermissionQuery& query, ToolKind kind) {
  const auto matches = [&](const Rule& r) { return rule_matches_other(r, query.input); };
  if (const auto* rule = first_match(query.rules.deny, query.tool_name, matches))
    return refused(refusal_by(*rule, query.tool_name));
  if (query.mode == "plan" && kind != ToolKind::read_only) return refused(kPlanRefusal);
  if (query.mode == "bypassPermissions" || any_match(query, query.tool_name, matches)) return allowed();
  if (kind == ToolKind::read_only && !query.always_ask) return allowed();
  return ask_user(query.mode, {Rule{std::string(query.tool_name), std::nullopt, "session"}});
}

bool is_file_tool(std::string_view tool_name) {
  return tool_name == "Read" || tool_name == "Glob" || tool_name == "Grep" || tool_name == "LS" ||
         tool_name == "Edit" || tool_name == "Write" || tool_name == "MultiEdit" || tool_name == "NotebookEdit";
}

}  // namespace

bool is_permission_mode(std::string_view mode) {
  static constexpr std::array<std::string_view, 5> kModes{"default", "acceptEdits", "plan", "bypassPermissions",
                                                          "dontAsk"};
  for (auto known : kModes)
    if (known == mode) return true;
  return false;
}

fs::path tool_target_path(std::string_view tool_name, const json& input, const fs::path& work_dir) {
  const auto paths = classify_tool(tool_name) == ToolKind::edit ? written_paths(tool_name, input, work_dir)
                                                                : read_paths(tool_name, input, work_dir);
  return paths.empty() ? fs::path() : paths.front();
}

bool changes_permission_settings(const fs::path& target, const fs::path& work_dir, const fs::path& agent_home) {
  if (target.empty()) return false;
  std::vector<fs::path> files{project_settings_file(work_dir)};
  if (!agent_home.empty()) {
    // The mode and the user settings too: either could hand the agent more.
    files.insert(files.end(), {storage::agent_settings_file(agent_home), storage::user_settings_file(agent_home),
                               storage::agent_preferences_file(agent_home), storage::project_trust_file(agent_home)});
  }
  for (const auto& file : files)
    for (const auto& form : path_forms(file))
      if (contains(target, form)) return true;
  return false;
}

std::function<bool(const fs::path&)> read_deny_filter(const RuleSet& rules, std::string_view tool_name,
                                                      const fs::path& work_dir) {
  std::vector<std::string> patterns;
  for (const auto& rule : rules.deny) {
    if (!rule.pattern || !rule_covers_tool(rule, tool_name)) continue;
    for (const auto& root : path_forms(work_dir)) patterns.push_back(absolute_pattern(*rule.pattern, root));
  }
  if (patterns.empty()) return nullptr;
  // Searches list no links, so a file's folder is all there is to resolve;
  // once per folder.
  auto resolved_folders = std::make_shared<std::unordered_map<std::string, std::string>>();
  return [patterns = std::move(patterns), resolved_folders](const fs::path& file) {
    const auto folder = file.parent_path().string();
    auto found = resolved_folders->find(folder);
    if (found == resolved_folders->end()) {
      std::error_code error;
      const auto resolved = fs::weakly_canonical(file.parent_path(), error);
      found = resolved_folders->emplace(folder, error ? folder : resolved.string()).first;
    }
    const std::array<std::string, 2> forms{file.string(), (fs::path(found->second) / file.filename()).string()};
    for (const auto& pattern : patterns)
      for (const auto& form : forms)
        if (path_pattern_matches(pattern, form)) return true;
    return false;
  };
}

bool is_protected_write(const fs::path& target, const fs::path& work_dir) {
  if (target.empty() || work_dir.empty()) return true;
  const auto root = final_target(work_dir);
  if (root.empty()) return true;
  const auto is_inside = [](const fs::path& relative) {
    return !relative.empty() && relative != "." && *relative.begin() != "..";
  };
  for (const auto& form : path_forms(target)) {
    if (form.empty()) return true;  // links too deep to follow
    // Inside when either view of the work folder contains it (the folder
    // itself may be reached through a link).
    auto inside = fs::path(form).lexically_relative(root);
    if (!is_inside(inside)) inside = fs::path(form).lexically_relative(work_dir.lexically_normal());
    if (!is_inside(inside)) return true;
    for (const auto& part : inside)
      if (part == ".git") return true;
  }
  return false;
}

fs::path final_target(const fs::path& path) {
  constexpr int kMaxLinks = 40;
  if (!path.is_absolute()) return path.lexically_normal();
  std::vector<fs::path> rest(path.begin(), path.end());
  std::reverse(rest.begin(), rest.end());
  fs::path result = path.root_path();
  int links = 0;
  while (!rest.empty()) {
    const fs::path part = std::move(rest.back());
    rest.pop_back();
    if (part.empty() || part == "." || part.has_root_directory() || part.has_root_name()) continue;
    if (part == "..") {
      result = result.parent_path();
      continue;
    }
    auto next = result / part;
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(next, error))) {
      result = std::move(next);
      continue;
    }
    const auto target = fs::read_symlink(next, error);
    if (error || ++links > kMaxLinks) return {};
    if (target.is_absolute()) result = target.root_path();
    std::vector<fs::path> parts(target.begin(), target.end());
    rest.insert(rest.end(), parts.rbegin(), parts.rend());
  }
  return result;
}

PermissionDecision decide_permission(const PermissionQuery& query) {
  const auto kind = classify_tool(query.tool_name);
  // A question is the user's to answer in every mode.
  if (kind == ToolKind::question) return {Verdict::ask, {}, {}};
  if (query.tool_name == "Bash") return decide_bash(query);
  if (is_file_tool(query.tool_name)) return decide_file_tool(query, kind);
  return decide_other(query, kind);
}

}  // namespace vesper::agent::permissions
