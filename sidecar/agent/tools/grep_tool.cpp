// Grep: regular-expression search over files, in three output modes.
#include <algorithm>

#include "grep_search.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Entry limits used when head_limit is 0: 250 files in files_with_matches and count modes, and 400
// output lines in content mode.
constexpr std::size_t kDefaultFileLimit = 250;
constexpr std::size_t kDefaultLineLimit = 400;
// Each line shown in content mode is cut to this many bytes.
constexpr std::size_t kLineChars = 500;
// Cap on the total listing text in every mode. An entry that would push past it is counted as left
// out, while a later, shorter entry may still fit.
constexpr std::size_t kOutputChars = 60000;

// A line of up to 500 bytes is returned unchanged; a 501-byte line becomes its first 500 bytes
// followed by "…".
std::string shown_line(const std::string& text) {
  if (text.size() <= kLineChars) return text;
  return text.substr(0, kLineChars) + "…";
}

// Only these three exact strings are accepted. Anything else, including other letter case, gives
// nullopt, which run() reports as an error.
std::optional<GrepMode> parse_mode(const std::string& mode) {
  if (mode == "files_with_matches") return GrepMode::files_with_matches;
  if (mode == "content") return GrepMode::content;
  if (mode == "count") return GrepMode::count;
  return std::nullopt;
}

// Collects output entries up to the limits and says what was left out.
class Listing {
 public:
  Listing(std::size_t limit, const char* unit) : limit_(limit), unit_(unit) {}
  // Returns false and counts the entry as left out once the limit is reached or the text cap would
  // be exceeded. In content mode the "--" separators count against the limit too.
  bool add(std::string entry) {
    if (shown_ == limit_ || text_.size() + entry.size() > kOutputChars) {
      ++left_;
      return false;
    }
    text_ += entry + "\n";
    ++shown_;
    return true;
  }
  // Output order is the header, the accepted entries, a note giving the left-out count (for
  // example, "(50 more files not shown; ...)" for 300 files at limit 250), and then the walk note.
  std::string finish(std::string header, const std::string& walk_note) const {
    std::string out = std::move(header) + text_;
    if (left_ > 0) {
      out += "(" + std::to_string(left_) + " more " + unit_ + " not shown; narrow the search or raise head_limit.)\n";
    }
    if (!walk_note.empty()) out += walk_note + "\n";
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::size_t shown() const { return shown_; }

 private:
  std::size_t limit_;
  const char* unit_;
  std::string text_;
  std::size_t shown_ = 0;
  std::size_t left_ = 0;
};

// Produces grep-style lines: "path:12:text" for matches and "path-11-text" for context lines. The
// line number is omitted when `numbers` is false. The count of accepted entries is returned
// through `shown`.
std::string format_content(const std::vector<GrepFile>& files, const ToolContext& context, bool numbers, bool grouped,
                           std::size_t limit, const std::string& walk_note, std::size_t& shown) {
  Listing listing(limit, "lines");
  bool first_group = true;
  for (const auto& file : files) {
    const auto name = display_path(context.work_dir, file.path);
    // `previous` restarts for each file, while `first_group` spans all files, so no separator is
    // printed before the very first line.
    std::size_t previous = 0;
    for (const auto& line : file.lines) {
      // "--" between groups of lines that do not touch, as grep prints them.
      if (grouped && !first_group && line.number != previous + 1) listing.add("--");
      first_group = false;
      previous = line.number;
      const char separator = line.match ? ':' : '-';
      std::string entry = name + separator;
      if (numbers) entry += std::to_string(line.number) + separator;
      listing.add(entry + shown_line(line.text));
    }
  }
  shown = listing.shown();
  return listing.finish("", walk_note);
}

// Validates the input, runs ripgrep or the built-in search, drops denied files, then formats the
// result for the chosen mode. It also returns structured data holding the mode, the engine, the
// file count and whether the walk ended early.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  GrepQuery query;
  query.pattern = input["pattern"].string();
  // Returns a tool error on an empty pattern, a bad output_mode, an unknown type, a missing path
  // or an engine error.
  if (query.pattern.empty()) return tool_error("Grep needs a non-empty pattern.");
  query.root = resolve_tool_path(context.work_dir, input["path"].string_or("."));
  const auto mode = parse_mode(input["output_mode"].string_or("files_with_matches"));
  if (!mode) return tool_error("output_mode must be \"files_with_matches\", \"content\" or \"count\".");
  query.mode = *mode;
  query.ignore_case = input["-i"].boolean_or(false);
  // -C supplies the default for -B and -A, so "-C 2 -A 5" gives 2 lines before and 5 after. All
  // three are bounded to the range 0 to 100.
  const int around = int(input["-C"].integer_or(0, 0, 100));
  query.before = int(input["-B"].integer_or(around, 0, 100));
  query.after = int(input["-A"].integer_or(around, 0, 100));
  query.glob = input["glob"].optional_string();
  // An empty glob is treated as no glob.
  if (query.glob && query.glob->empty()) query.glob.reset();
  if (const auto type = input["type"].optional_string(); type && !type->empty()) {
    query.type_globs = type_globs(*type);
    // type_globs returns no globs for a type name it does not know; that case is reported as an
    // error rather than searching without a filter.
    if (query.type_globs.empty()) return tool_error("Unknown file type \"" + *type + "\"; use glob instead (e.g. \"*.ext\").");
  }
  const bool numbers = input["-n"].boolean_or(true);
  // 0 means "use the mode's default limit".
  const auto head_limit = input["head_limit"].integer_or(0, 0, 100000);
  std::error_code error;
  if (!fs::exists(query.root, error)) return tool_error("Path does not exist: " + query.root.string());

  // ripgrep is tried first. When it gives no result at all, the built-in search runs the same
  // query and the engine name reflects which one answered.
  auto result = grep_ripgrep(query, context.budget);
  const char* engine = "ripgrep";
  if (!result) {
    result = grep_builtin(query, context.budget);
    engine = "built-in";
  }
  if (!result->error.empty()) return tool_error(result->error);
  auto& files = result->files;
  // Denied files are removed before anything is counted, so numFiles, numMatches and the listing
  // all exclude them.
  if (context.read_denied) std::erase_if(files, [&](const GrepFile& file) { return context.read_denied(file.path); });
  // walk_note explains an early end of the walk, if there was one. `truncated` is true whenever
  // the walk did not complete.
  const std::string walk_note = walk_end_note(result->end, context.budget);
  json structured{{"mode", input["output_mode"].string_or("files_with_matches")}, {"engine", engine},
                  {"numFiles", files.size()}, {"truncated", result->end != WalkEnd::complete}};

  if (query.mode == GrepMode::files_with_matches) {
    std::vector<std::pair<fs::file_time_type, std::string>> by_time;
    // With an error_code, an unreadable time comes back as the minimum file time, so such files
    // sort last.
    for (const auto& file : files) by_time.emplace_back(fs::last_write_time(file.path, error), display_path(context.work_dir, file.path));
    // Newest first; files with equal times are ordered by display name.
    std::sort(by_time.begin(), by_time.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    Listing listing(head_limit > 0 ? std::size_t(head_limit) : kDefaultFileLimit, "files");
    json names = json::array();
    for (const auto& [time, name] : by_time) {
      // Only accepted names go into `filenames`, so the structured list matches the text.
      if (listing.add(name)) names.push_back(name);
    }
    structured["filenames"] = names;
    if (files.empty()) return tool_text(listing.finish("No files found\n", walk_note), structured);
    // The header counts every matching file, including those beyond the limit.
    const std::string header = "Found " + std::to_string(files.size()) + (files.size() == 1 ? " file\n" : " files\n");
    return tool_text(listing.finish(header, walk_note), structured);
  }

  // Count and content modes list files in path order.
  std::sort(files.begin(), files.end(), [](const GrepFile& a, const GrepFile& b) { return a.path < b.path; });
  if (query.mode == GrepMode::count) {
    Listing listing(head_limit > 0 ? std::size_t(head_limit) : kDefaultFileLimit, "files");
    std::size_t total = 0;
    for (const auto& file : files) {
      // `total` includes files beyond the limit, so the summary counts every match.
      total += file.matching_lines;
      listing.add(display_path(context.work_dir, file.path) + ":" + std::to_string(file.matching_lines));
    }
    structured["numMatches"] = total;
    if (files.empty()) return tool_text(listing.finish("No matches found\n", walk_note), structured);
    std::string text = listing.finish("", walk_note);
    // finish() left no trailing newline, so "\n\n" gives exactly one blank line before the
    // summary.
    text += "\n\nFound " + std::to_string(total) + (total == 1 ? " matching line" : " matching lines") + " in " +
            std::to_string(files.size()) + (files.size() == 1 ? " file." : " files.");
    return tool_text(std::move(text), structured);
  }

  std::size_t shown = 0;
  // "--" group separators appear only when context lines were requested.
  const bool grouped = query.before > 0 || query.after > 0;
  auto text = format_content(files, context, numbers, grouped, head_limit > 0 ? std::size_t(head_limit) : kDefaultLineLimit,
                             walk_note, shown);
  std::size_t total = 0;
  // numMatches sums matching lines only; context lines are not counted.
  for (const auto& file : files) total += file.matching_lines;
  structured["numMatches"] = total;
  // With no files, the formatted text is replaced by a fixed message, keeping any walk note.
  if (files.empty()) return tool_text(walk_note.empty() ? "No matches found" : "No matches found\n" + walk_note, structured);
  return tool_text(std::move(text), structured);
}

}  // namespace

// Built once as a function-local static, whose initialisation C++ makes thread-safe. The schema
// requires only "pattern", and `run` handles each call.
const ToolDescriptor& grep_tool() {
  static const ToolDescriptor descriptor{
      "Grep",
      "Searches file contents with a regular expression (ripgrep syntax: \\d, \\w, \\s, \\b, [a-z], (a|b), "
      "(?i)). Files ignored by .gitignore, hidden files, binary files and .git are skipped. output_mode "
      "\"files_with_matches\" (default) lists matching files, newest first; \"content\" shows matching lines as "
      "path:line:text with optional context lines (-A/-B/-C); \"count\" gives matching lines per file. Narrow "
      "with glob (\"*.ts\", \"src/**/*.c\") or type (\"ts\", \"py\", \"rust\", \"cpp\", ...). Use it instead of "
      "running grep or rg through Bash.",
      object_schema(
          {{"pattern", string_field("The regular expression to search for.")},
           {"path", string_field("A folder or file to search; the working folder when omitted.")},
           {"output_mode", {{"type", "string"},
                            {"enum", {"files_with_matches", "content", "count"}},
                            {"description", "What to show (default files_with_matches)."}}},
           {"glob", string_field("Only files whose name (or, with a \"/\", whose path) matches, e.g. \"*.{ts,tsx}\".")},
           {"type", string_field("Only files of this type, e.g. \"js\", \"ts\", \"py\", \"go\", \"rust\", \"cpp\", \"md\".")},
           {"-i", boolean_field("Ignore case.")},
           {"-n", boolean_field("Show line numbers in content mode (default true).")},
           {"-A", integer_field("Lines of context after each match (content mode).", 0)},
           {"-B", integer_field("Lines of context before each match (content mode).", 0)},
           {"-C", integer_field("Lines of context before and after each match (content mode).", 0)},
           {"head_limit", integer_field("Show at most this many lines or files (defaults: 400 lines, 250 files).", 0)}},
          {"pattern"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
