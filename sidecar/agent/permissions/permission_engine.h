// Whether a tool call may run silently, must be asked about, or is refused:
// from the permission mode, the rules of the settings files and what the
// user allowed for the session.
//
// Order of the checks:
//  1. a question to the user (AskUserQuestion) is always asked;
//  2. a deny rule that matches refuses, in every mode (for Bash: any program
//     the line starts, through wrappers and `sh -c` scripts, a program whose
//     name only the shell knows when any Bash deny rule exists, the files it
//     writes against Edit rules, the paths it reads against Read rules);
//  3. plan mode refuses everything that is not read-only;
//  4. writing outside the work folder or into a `.git` folder is asked about
//     in every mode (refused in "dontAsk"), and no rule or grant skips that;
//     for Bash this covers every write the line is known to make, a write to
//     a place only the shell knows, a line that cannot be read with
//     certainty, and reads that may reach a file a Read rule denies;
//  5. "bypassPermissions" allows;
//  5a. changing a file that decides what the agent may do (the project's
//     settings file, the agent home's settings and preferences, the record
//     of approved project settings, or a folder holding one) is asked about,
//     and no rule or grant skips that ("dontAsk": refused);
//  6. allow rules and session grants allow (for Bash: every command of a
//     compound line, every file it writes, every path it reads outside the
//     work folder);
//  7. read-only tools are allowed when what they read lies inside the work
//     folder (or a folder the session's own tools write, such as background
//     output); reading elsewhere is asked about like a change, since files
//     such as keys live there; in "acceptEdits" file changes inside the work
//     folder are allowed too;
//  8. anything else is asked about ("dontAsk": refused).
//
// Paths are checked as named and where their links finally lead. Bash paths
// are resolved against the folder the command starts in (the Bash session's
// folder after an earlier `cd`), and a literal `cd` on the line moves that
// folder for the commands after it. "Allow for session" grants cover exactly
// what was asked (see sidecar/README.md).
//
// Threading: pure functions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "permissions/permission_rules.h"

namespace vesper::agent::permissions {

enum class Verdict { allow, ask, deny };

struct PermissionQuery {
  std::string_view tool_name;
  const nlohmann::json& input;
  std::filesystem::path work_dir;
  std::string_view mode;                 // one of the permission modes
  const RuleSet& rules;                  // from the settings files
  const std::vector<Rule>& grants;       // "Allow for session" answers so far
  bool always_ask = false;               // the caller wants a prompt where the mode would allow
  std::filesystem::path shell_folder;    // where a Bash command starts; empty: the work folder
  std::vector<std::filesystem::path> readable_folders;  // besides the work folder, read without asking
  std::filesystem::path agent_home;      // where the agent's own settings live; empty: none
};

struct PermissionDecision {
  Verdict verdict = Verdict::ask;
  std::string reason;        // why a call is refused; empty otherwise
  // What answering "Allow for session" adds to the session's grants; empty
  // when such an answer only allows this one call.
  std::vector<Rule> grants;
};

// "default", "acceptEdits", "plan", "bypassPermissions" and "dontAsk".
bool is_permission_mode(std::string_view mode);

PermissionDecision decide_permission(const PermissionQuery& query);

// The file a file tool changes or reads (the tools' own answer, links
// followed); empty when its input names none.
std::filesystem::path tool_target_path(std::string_view tool_name, const nlohmann::json& input,
                                       const std::filesystem::path& work_dir);

// True when writing `target` changes a file that decides what the agent may
// do (the project's settings file; in `agent_home` the settings, preferences
// and the record of approved project settings) or a folder holding one;
// links followed.
bool changes_permission_settings(const std::filesystem::path& target, const std::filesystem::path& work_dir,
                                 const std::filesystem::path& agent_home);

// The files a reading tool (Glob, Grep) leaves out of what it reports: those
// a deny rule for that tool or for Read names, as written or with the links
// of their folder followed. Null when no such rule exists.
std::function<bool(const std::filesystem::path&)> read_deny_filter(const RuleSet& rules, std::string_view tool_name,
                                                                   const std::filesystem::path& work_dir);

// Where `path` finally leads, every symbolic link on the way followed, also
// one whose target does not exist yet (a chain of them too, relative targets
// taken from the link's folder, ".." after a link taken from its target);
// empty when the links loop or go deeper than 40. A relative path comes back
// only normalised.
std::filesystem::path final_target(const std::filesystem::path& path);

// True for a write the user must always confirm: outside the work folder
// (symbolic links followed) or into a `.git` folder.
bool is_protected_write(const std::filesystem::path& target, const std::filesystem::path& work_dir);

}  // namespace vesper::agent::permissions
