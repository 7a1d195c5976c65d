// Git-style ignore files (.gitignore, .ignore, .rgignore, .git/info/exclude)
// the way Git and ripgrep read them: comments, escapes, "!" to re-include,
// a trailing "/" for folders only, a "/" inside the pattern to anchor it to
// the file's folder, "**" for any depth. A deeper file overrides a shallower
// one; within a folder the last matching line wins.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesper::agent::tools {

struct IgnoreRule {
  std::string pattern;  // relative to the folder of its file, without "!" and trailing "/"
  bool negated = false;
  bool folders_only = false;
  bool anchored = false;  // matched against the whole relative path, else the name at any depth
};

// The rules of one folder (all its ignore files, in precedence order).
struct IgnoreFolder {
  std::string relative;  // the folder, relative to the walk root ("" for the root)
  std::vector<IgnoreRule> rules;
};

std::vector<IgnoreRule> parse_ignore_text(std::string_view text);

// The stack of ignore folders from the repository root down to the folder
// being walked. Cheap to copy: folders are shared.
class IgnoreStack {
 public:
  // Rules of `root`'s parents up to the enclosing Git repository (its
  // .git/info/exclude included), so a walk of a sub-folder honours them.
  static IgnoreStack for_walk_root(const std::filesystem::path& root);

  // The stack for a sub-folder: this one plus the folder's own ignore files.
  IgnoreStack enter(const std::filesystem::path& folder, const std::string& relative) const;

  // `relative` is the entry's path from the walk root.
  bool ignored(const std::string& relative, bool is_folder) const;

 private:
  static std::vector<IgnoreRule> folder_rules(const std::filesystem::path& folder, bool with_exclude);
  void push(const std::string& relative, std::vector<IgnoreRule> rules);
  std::vector<std::shared_ptr<const IgnoreFolder>> folders_;
};

}  // namespace vesper::agent::tools
