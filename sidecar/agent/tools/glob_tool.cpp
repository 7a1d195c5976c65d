// Glob: files whose path matches a pattern, newest first.
#include <algorithm>
#include <vector>

#include "file_walk.h"
#include "glob_pattern.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Caps the paths returned; the full count is kept for the note.
constexpr std::size_t kResultLimit = 100;

struct Found {
  std::string path;  // relative to the walk's root
  fs::file_time_type modified;
};

// Hidden files are only wanted when the pattern names a dot somewhere.
bool names_hidden(const std::string& pattern) {
  // Catches a leading dot, a dot after a folder, and dotted brace alternatives such as "{.env,x}";
  // the caller rejects an empty pattern first.
  return pattern.front() == '.' || pattern.find("/.") != std::string::npos || pattern.find("{.") != std::string::npos ||
         pattern.find(",.") != std::string::npos;
}

ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto requested = input["pattern"].string();
  if (requested.empty()) return tool_error("Glob needs a non-empty pattern.");
  const auto search = glob_search(context.work_dir, input["path"].string_or("."), requested);
  const auto& root = search.root;
  const auto& pattern = search.pattern;
  // An empty pattern from glob_search means only a folder was named.
  if (pattern.empty()) return tool_error("The pattern names a folder, not files; add a file pattern such as \"*\".");
  std::error_code error;
  if (!fs::is_directory(root, error)) return tool_error("Not a folder: " + root.string());

  const GlobSet glob(pattern);
  WalkOptions options;
  options.skip_hidden = !names_hidden(pattern);
  if (!glob.reaches_any_depth()) options.max_segments = glob.max_segments();
  std::vector<Found> found;
  const auto end = walk_files(root, options, context.budget, [&](const WalkedFile& file) {
    // read_denied is optional; when set, files it denies are left out.
    if (glob.matches(file.relative) && !(context.read_denied && context.read_denied(file.path)))
      found.push_back({file.relative, file.modified()});
  });
  // Newest first; equal times fall back to path order so the listing is stable.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.modified != b.modified ? a.modified > b.modified : a.path < b.path;
  });
  const std::size_t total = found.size();
  // Trimming after the sort keeps the newest matches.
  if (found.size() > kResultLimit) found.resize(kResultLimit);
  // Only the kept matches are named as the model will read them.
  std::vector<std::string> names;
  for (const auto& entry : found) names.push_back(display_path(context.work_dir, root / entry.path));
  // Also set when the walk ended early, even if fewer than the limit were found.
  const bool truncated = total > kResultLimit || end != WalkEnd::complete;
  std::string text;
  for (const auto& name : names) text += name + "\n";
  // The walk-end note is still appended after "No files found".
  if (names.empty()) text = "No files found\n";
  if (total > kResultLimit) {
    text += "(Showing the " + std::to_string(kResultLimit) + " most recently modified of " + std::to_string(total) +
            " files; use a more specific path or pattern.)\n";
  }
  text += walk_end_note(end, context.budget);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return tool_text(std::move(text), json{{"filenames", names}, {"numFiles", names.size()}, {"truncated", truncated}});
}

}  // namespace

const ToolDescriptor& glob_tool() {
  // Built once on first call and shared by later calls.
  static const ToolDescriptor descriptor{
      "Glob",
      "Finds files by name pattern, such as \"**/*.ts\" or \"src/**/test_*.{c,h}\". Returns paths (relative to the "
      "working folder when inside it), most recently modified first, at most 100. Files ignored by .gitignore, "
      "hidden files (unless the pattern names a dot) and the .git folder are left out. Use it instead of `find`.",
      object_schema({{"pattern", string_field("The glob pattern: * and ? stay within a folder, ** crosses folders, "
                                              "{a,b} gives alternatives.")},
                     {"path", string_field("The folder to search in; the working folder when omitted.")}},
                    {"pattern"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
