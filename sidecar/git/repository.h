#pragma once
// What the session endpoints need to know about (and do to) a Git
// repository, by running `git` with argument lists.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::git {

struct Branch {
  std::string name;         // "main", or "origin/feature" for a remote-only branch
  std::string remote_ref;   // upstream ("origin/main") or the remote ref itself; empty when none
  bool checked_out = false; // checked out in another worktree
  std::string worktree_path;
};

struct RepositoryContext {
  std::string state;  // "ok", "not_git", "missing", "error"
  std::string current_branch;
  std::string default_branch;
  bool dirty = false;
  std::vector<Branch> branches;
  std::string message;  // for failures

  nlohmann::json to_json() const;
};

// The repository's top folder for a path inside it, or nullopt.
std::optional<std::filesystem::path> toplevel(const std::filesystem::path& dir);
std::string current_branch(const std::filesystem::path& dir);
RepositoryContext inspect(const std::filesystem::path& dir);

struct LaunchRequest {
  std::filesystem::path work_dir;
  std::string branch;
  bool worktree = false;
  // Where isolated worktrees go; empty = "<repository>/.zelvoagent/worktrees".
  std::filesystem::path worktrees_root;
};

struct LaunchResult {
  std::string error_code;  // empty on success; else a REPOSITORY_* code
  std::string message;
  std::filesystem::path work_dir;  // the folder the session should run in
  nlohmann::json worktree;         // null, or {enabled, slug, path, plannedPath, sourceWorkDir}
};

// Prepares the branch a session starts on: nothing when already current,
// a switch of the current checkout, or a new isolated worktree.
LaunchResult prepare_launch(const LaunchRequest& request);

}  // namespace vesper::git
