// The search behind Grep, with two engines that give the same answer:
// ripgrep when it is installed, else a built-in walk with POSIX regular
// expressions. Both honour ignore files, skip hidden and binary files, and
// report matching lines with their context.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_walk.h"
#include "glob_pattern.h"
#include "tools.h"

namespace vesper::agent::tools {

enum class GrepMode { files_with_matches, content, count };

struct GrepQuery {
  std::string pattern;
  std::filesystem::path root;  // a folder or one file
  bool ignore_case = false;
  GrepMode mode = GrepMode::files_with_matches;
  int before = 0;  // context lines (content mode)
  int after = 0;
  std::optional<std::string> glob;            // file filter: a name pattern, or a path pattern with "/"
  std::vector<std::string> type_globs;        // from `type`; empty for none
  mutable std::optional<GlobSet> glob_set;    // `glob`, compiled on first use
};

struct GrepLine {
  std::size_t number = 0;
  std::string text;
  bool match = false;
};

struct GrepFile {
  std::filesystem::path path;
  std::size_t matching_lines = 0;
  std::vector<GrepLine> lines;  // content mode: matches and context, in order
};

struct GrepResult {
  std::vector<GrepFile> files;
  WalkEnd end = WalkEnd::complete;
  std::string error;  // a bad pattern, or the engine failed
};

// The name patterns for a file type ("ts", "py", "rust", …); empty when unknown.
std::vector<std::string> type_globs(const std::string& type);
// True when the file passes the query's glob and type filters (`relative` to the root).
bool passes_filters(const GrepQuery& query, const std::string& relative);

GrepResult grep_builtin(const GrepQuery& query, const ToolBudget& budget);
// nullopt when ripgrep is not on the search path (or is switched off with VESPER_GREP_ENGINE=builtin).
std::optional<GrepResult> grep_ripgrep(const GrepQuery& query, const ToolBudget& budget);

}  // namespace vesper::agent::tools
