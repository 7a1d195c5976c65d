#include "permissions/permission_engine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <memory>
#include <unordered_map>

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

// Both the path as written and where its symbolic links lead, so a link
// inside the project cannot step around a rule about its target.
std::vector<std::string> path_forms(const fs::path& path) {
  std::vector<std::string> forms{path.string()};
  std::error_code error;
  const auto resolved = fs::weakly_canonical(path, error);
  if (!error && resolved != path) forms.push_back(resolved.string());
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

// "Allow for session" on a read elsewhere covers that folder and what is below it.
std::vector<Rule> read_grant(const fs::path& target) {
  std::error_code error;
  const auto folder = fs::is_directory(target, error) ? target : target.parent_path();
  if (folder.empty() || folder == folder.root_path()) return {};  // never the whole disk
  return {Rule{"Read", folder.string(), "session"}};
}

// True when `form` is `folder` or lies below it (either view of the folder:
// as named, or with its links followed).
bool contains(const fs::path& folder, const fs::path& form) {
  std::error_code error;
  const auto resolved = fs::weakly_canonical(folder, error);
  for (const auto& root : {error ? folder.lexically_normal() : resolved, folder.lexically_normal()}) {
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

// "Allow for session" on `npm test --watch` covers `npm test …`; a command
// without a subcommand (`ls -la`, `python x.py`) is covered only as written.
std::optional<Rule> command_grant(const SimpleCommand& command) {
  const auto& words = command.words;
  if (words.empty() || !words[0].literal) return std::nullopt;
  if (words.size() >= 2 && words[1].literal && looks_like_subcommand(words[1].text))
    return Rule{"Bash", words[0].text + " " + words[1].text + ":*", "session"};
  std::string exact;
  for (const auto& word : words) {
    if (!word.literal || word.text.find_first_of(" \t\n") != std::string::npos || word.text.empty())
      return std::nullopt;
    exact += (exact.empty() ? "" : " ") + word.text;
  }
  return Rule{"Bash", exact, "session"};
}

fs::path absolute_in(const fs::path& work_dir, const std::string& path) {
  if (path == "~" || path.rfind("~/", 0) == 0) return {};  // decided by expansion: unknown
  return (fs::path(path).is_absolute() ? fs::path(path) : work_dir / path).lexically_normal();
}

bool is_device_sink(const std::string& path) {
  static constexpr std::array<std::string_view, 4> kSinks{"/dev/null", "/dev/stdout", "/dev/stderr", "/dev/tty"};
  for (auto sink : kSinks)
    if (path == sink) return true;
  return false;
}

constexpr std::size_t kMaxShellFolders = 32;

// `cd`, `pushd`, `popd`, also behind `builtin` or `command`.
bool moves_folder(const SimpleCommand& part) {
  const auto& words = part.words;
  const bool prefixed =
      words.size() > 1 && words[0].literal && (words[0].text == "builtin" || words[0].text == "command");
  const std::size_t at = prefixed ? 1 : 0;
  if (at >= words.size() || !words[at].literal) return false;
  const auto& name = words[at].text;
  return name == "cd" || name == "pushd" || name == "popd";
}

// Where a folder change leads from `folder`; empty when only the shell knows
// (anything but `cd <literal folder>`: no argument, `-`, `~`, an expansion,
// the directory stack).
fs::path cd_target(const fs::path& folder, const SimpleCommand& cd) {
  if (folder.empty() || cd.words.size() != 2 || cd.words[0].text != "cd" || !cd.words[1].literal) return {};
  const auto& to = cd.words[1].text;
  if (to.empty() || to == "-") return {};
  return absolute_in(folder, to);
}

PermissionDecision decide_bash(const PermissionQuery& query) {
  const auto parts = split_shell_command(string_field(query.input, "command"));
  const bool readable = parts && !parts->empty();
  const auto& deny = query.rules.deny;

  // Files the line writes through redirections; an empty path stands for one
  // that only expansion names.
  std::vector<fs::path> writes;
  if (readable) {
    // Relative targets land where the command runs: the session's folder, or
    // where a `cd` earlier on the line went. A `cd` may sit in a subshell and
    // not count, so every folder the line may be in by then is checked (one
    // we cannot follow makes the target unknown).
    std::vector<fs::path> folders{query.shell_folder.empty() ? query.work_dir : query.shell_folder};
    for (const auto& part : *parts) {
      if (part.writes_unknown_file) writes.emplace_back();
      for (const auto& file : part.writes) {
        if (is_device_sink(file)) continue;
        for (const auto& folder : folders)
          writes.push_back(folder.empty() && !fs::path(file).is_absolute() ? fs::path() : absolute_in(folder, file));
      }
      if (moves_folder(part)) {
        const auto before = folders.size();
        for (std::size_t i = 0; i < before; ++i) {
          auto moved = cd_target(folders[i], part);
          if (std::find(folders.begin(), folders.end(), moved) == folders.end()) folders.push_back(std::move(moved));
        }
        if (folders.size() > kMaxShellFolders) folders = {fs::path()};  // too many to follow: unknown
      }
    }
  }

  if (readable) {
    for (const auto& part : *parts) {
      const auto* rule = first_match(deny, "Bash", [&](const Rule& r) {
        return !r.pattern || command_pattern_matches(*r.pattern, part);
      });
      if (rule) return refused(refusal_by(*rule, "Bash"));
    }
    for (const auto& file : writes) {
      const auto* rule = first_match(deny, "Edit", [&](const Rule& r) { return rule_matches_path(r, file, query.work_dir); });
      if (rule) return refused(refusal_by(*rule, "Bash"));
    }
  } else {
    for (const auto& rule : deny) {
      if (rule.tool != "Bash") continue;
      if (!rule.pattern) return refused(refusal_by(rule, "Bash"));
      // A line we cannot split might run what a deny rule names: never silently.
      return ask_user(query.mode, {});
    }
  }
  if (query.mode == "plan") return refused(kPlanRefusal);
  for (const auto& file : writes)
    if (is_protected_write(file, query.work_dir)) return ask_user(query.mode, {});
  if (query.mode == "bypassPermissions") return allowed();
  for (const auto& file : writes)
    if (changes_permission_settings(file, query.work_dir, query.agent_home)) return ask_user(query.mode, {});
  if (!readable) return ask_user(query.mode, {});

  std::vector<Rule> grants;
  for (const auto& part : *parts) {
    if (part.words.empty()) continue;
    if (any_match(query, "Bash", [&](const Rule& r) { return !r.pattern || command_pattern_matches(*r.pattern, part); }))
      continue;
    auto grant = command_grant(part);
    if (!grant) return ask_user(query.mode, {});
    if (std::find(grants.begin(), grants.end(), *grant) == grants.end()) grants.push_back(std::move(*grant));
  }
  for (const auto& file : writes) {
    if (query.mode == "acceptEdits") continue;
    if (any_match(query, "Edit", [&](const Rule& r) { return rule_matches_path(r, file, query.work_dir); })) continue;
    auto grant = edit_grant(file, query.work_dir);
    if (std::find(grants.begin(), grants.end(), grant.front()) == grants.end()) grants.push_back(grant.front());
  }
  if (grants.empty() && !query.always_ask) return allowed();
  return ask_user(query.mode, std::move(grants));
}

PermissionDecision decide_file_tool(const PermissionQuery& query, ToolKind kind) {
  const auto target = tool_target_path(query.tool_name, query.input, query.work_dir);
  const auto matches = [&](const Rule& r) { return rule_matches_path(r, target, query.work_dir); };
  if (const auto* rule = first_match(query.rules.deny, query.tool_name, matches))
    return refused(refusal_by(*rule, query.tool_name));
  if (kind == ToolKind::read_only) {
    if (query.mode == "bypassPermissions" || any_match(query, query.tool_name, matches)) return allowed();
    if (reads_outside(target, query)) return ask_user(query.mode, read_grant(target));
    if (!query.always_ask) return allowed();
    return ask_user(query.mode, {});
  }
  if (query.mode == "plan") return refused(kPlanRefusal);
  if (is_protected_write(target, query.work_dir)) return ask_user(query.mode, {});
  if (query.mode == "bypassPermissions") return allowed();
  if (changes_permission_settings(target, query.work_dir, query.agent_home)) return ask_user(query.mode, {});
  if (any_match(query, query.tool_name, matches)) return allowed();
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
  std::error_code error;
  const auto root = fs::weakly_canonical(work_dir, error);
  if (error) return true;
  const auto is_inside = [](const fs::path& relative) {
    return !relative.empty() && relative != "." && *relative.begin() != "..";
  };
  for (const auto& form : path_forms(target)) {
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

PermissionDecision decide_permission(const PermissionQuery& query) {
  const auto kind = classify_tool(query.tool_name);
  // A question is the user's to answer in every mode.
  if (kind == ToolKind::question) return {Verdict::ask, {}, {}};
  if (query.tool_name == "Bash") return decide_bash(query);
  if (is_file_tool(query.tool_name)) return decide_file_tool(query, kind);
  return decide_other(query, kind);
}

}  // namespace vesper::agent::permissions
