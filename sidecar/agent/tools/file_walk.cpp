#include "file_walk.h"

#include <chrono>
#include <vector>

#include "ignore_rules.h"
#include "turn_control.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;

struct PendingFolder {
  fs::path path;
  std::string relative;
  std::size_t segments;
  IgnoreStack ignores;
};

}  // namespace

WalkEnd walk_files(const fs::path& root, const WalkOptions& options, const ToolBudget& budget,
                   const std::function<void(const fs::path&, const std::string&)>& on_file) {
  const auto deadline = std::chrono::steady_clock::now() + budget.max_walk_time;
  std::size_t visited = 0;
  std::vector<PendingFolder> pending;
  pending.push_back({root, "", 0, IgnoreStack::for_walk_root(root)});
  while (!pending.empty()) {
    PendingFolder folder = std::move(pending.back());
    pending.pop_back();
    std::error_code error;
    for (fs::directory_iterator it(folder.path, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
      if (budget.control && budget.control->stopped()) return WalkEnd::stopped;
      if (++visited > budget.max_walk_entries) return WalkEnd::entry_limit;
      if ((visited & 255) == 0 && std::chrono::steady_clock::now() >= deadline) return WalkEnd::time_limit;
      const auto& entry = *it;
      const std::string name = entry.path().filename().string();
      if (name == ".git" || (options.skip_hidden && name.front() == '.')) continue;
      std::string relative = folder.relative.empty() ? name : folder.relative + "/" + name;
      std::error_code type_error;
      // Links are not followed, as Git and ripgrep leave them.
      if (entry.is_symlink(type_error)) continue;
      const bool is_folder = entry.is_directory(type_error);
      if (folder.ignores.ignored(relative, is_folder)) continue;
      const std::size_t segments = folder.segments + 1;
      if (is_folder) {
        if (options.max_segments && segments >= *options.max_segments) continue;
        auto ignores = folder.ignores.enter(entry.path(), relative);
        pending.push_back({entry.path(), std::move(relative), segments, std::move(ignores)});
        continue;
      }
      if (entry.is_regular_file(type_error)) on_file(entry.path(), relative);
    }
    if (std::chrono::steady_clock::now() >= deadline) return WalkEnd::time_limit;
  }
  return WalkEnd::complete;
}

std::string walk_end_note(WalkEnd end, const ToolBudget& budget) {
  switch (end) {
    case WalkEnd::entry_limit:
      return "(The search stopped after looking at " + std::to_string(budget.max_walk_entries) +
             " entries; narrow the path or pattern.)";
    case WalkEnd::time_limit:
      return "(The search stopped after " + std::to_string(budget.max_walk_time.count()) +
             " ms; narrow the path or pattern.)";
    case WalkEnd::stopped:
      return "(The search was stopped.)";
    case WalkEnd::complete:
      break;
  }
  return {};
}

}  // namespace vesper::agent::tools
