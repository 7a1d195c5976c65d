/*
 * Implements the read, change and write steps shared by the file-editing tools. read_before_change
 * follows links to the real file and loads it as text. apply_replacement changes a string in
 * memory. write_change calls the checkpoint hook and replaces the file atomically.
 * numbered_excerpt renders the changed lines for the model. read_before_change must run first,
 * because write_change relies on the FileBefore it fills (the target and whether the file
 * existed), and nothing touches disk between the read and the write.
 */
#include "file_change.h"

#include <sys/stat.h>

#include <algorithm>

#include "common/atomic_file.h"
#include "common/whole_file.h"
#include "file_kind.h"
#include "tool_paths.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;

// Counts non-overlapping matches by resuming after each match's end, and stores the first match's
// offset in `first` (npos when there is none); e.g. "aaaa" with "aa" counts 2, not 3. The needle
// must not be empty, and apply_replacement rejects an empty one before calling.
std::size_t count_occurrences(std::string_view text, std::string_view needle, std::size_t& first) {
  std::size_t count = 0;
  first = text.find(needle);
  for (auto at = first; at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++count;
  return count;
}

// A \r is added only before a \n that lacks one, so existing CRLF pairs stay single; e.g.
// "a\nb\r\nc" becomes "a\r\nb\r\nc".
std::string with_crlf(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace

// A missing target is not an error: it returns nullopt with before.exists still false, which Edit
// treats as a file to create. exists and text are set only once every check has passed.
std::optional<std::string> read_before_change(const fs::path& path, FileBefore& before) {
  before.target = real_target(path);
  std::error_code error;
  const auto status = fs::status(before.target, error);
  if (!fs::exists(status)) return std::nullopt;
  if (fs::is_directory(status)) return path.string() + " is a folder.";
  if (!fs::is_regular_file(status)) return path.string() + " is not a regular file.";
  auto bytes = zelvo::read_whole_file(before.target);
  if (!bytes) return "Cannot read " + path.string() + ".";
  if (looks_binary(*bytes)) return path.string() + " is a binary file; it cannot be edited as text.";
  before.exists = true;
  before.text = std::move(*bytes);
  return std::nullopt;
}

std::optional<std::string> write_change(const ToolContext& context, const FileBefore& before, std::string_view bytes) {
  struct stat old_mode {};
  // The mode is read before the write so it can be put back afterwards; a file that did not exist
  // has none to keep.
  const bool keep_mode = before.exists && ::stat(before.target.c_str(), &old_mode) == 0;
  // The hook gets the resolved target rather than the link, and it is called before the write,
  // even if the write then fails.
  if (context.before_change) context.before_change(before.target);
  std::string error;
  if (!zelvo::write_file_atomically(before.target, bytes, &error)) return "Cannot write " + before.target.string() + ": " + error;
  // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file-type
  // bits. A failed chmod is ignored, and the write still counts as done.
  if (keep_mode) ::chmod(before.target.c_str(), old_mode.st_mode & 07777);
  return std::nullopt;
}

// Line indexes count the newlines before a position, starting at 0. The output covers
// context_lines lines before the first touched line and after the last, each given as its 1-based
// number right-aligned to six places, then a tab. E.g. a change on index 1 with 3 context lines
// prints indexes 0 to 4, or fewer if the text ends sooner.
std::string numbered_excerpt(std::string_view text, std::size_t offset, std::size_t length, int context_lines) {
  offset = std::min(offset, text.size());
  const auto line_of = [&](std::size_t at) { return std::size_t(std::count(text.begin(), text.begin() + at, '\n')); };
  const std::size_t first_line = line_of(offset);
  const std::size_t last_line = line_of(std::min(text.size(), offset + length));
  // Clamps at 0 rather than underflowing when the change lies within the first context_lines
  // lines.
  const std::size_t from = first_line > std::size_t(context_lines) ? first_line - context_lines : 0;
  const std::size_t to = last_line + context_lines;
  std::string out;
  std::size_t line = 0;
  std::size_t start = 0;
  // After a trailing newline, start equals text.size(), so the empty line after it is also printed
  // when it lies within range.
  while (start <= text.size() && line <= to) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (line >= from) {
      std::string number = std::to_string(line + 1);
      if (number.size() < 6) number.insert(0, 6 - number.size(), ' ');
      out += number + '\t' + std::string(text.substr(start, end - start)) + '\n';
    }
    // The last line has no newline after it, so the loop stops here instead of stepping past the
    // end.
    if (end == text.size()) break;
    start = end + 1;
    ++line;
  }
  return out;
}

ReplaceResult apply_replacement(std::string& text, const Replacement& replacement) {
  ReplaceResult result;
  // Checks run in this order: identical texts, empty old text, not found, then not unique. The
  // first check that applies supplies the error, and the text is untouched.
  if (replacement.old_text == replacement.new_text) {
    result.error = "old_string and new_string are the same; there is nothing to change.";
    return result;
  }
  if (replacement.old_text.empty()) {
    result.error = "old_string is empty; give the exact text to replace (an empty old_string only creates a new file).";
    return result;
  }
  std::string old_text = replacement.old_text;
  std::string new_text = replacement.new_text;
  std::size_t first = 0;
  std::size_t count = count_occurrences(text, old_text, first);
  // Files with Windows line ends: the model usually writes "\n".
  if (count == 0 && text.find("\r\n") != std::string::npos && old_text.find('\n') != std::string::npos) {
    old_text = with_crlf(old_text);
    new_text = with_crlf(new_text);
    count = count_occurrences(text, old_text, first);
  }
  if (count == 0) {
    result.error = "old_string was not found in the file. It must match the file exactly, including white space "
                   "and indentation; read the file again to copy the current text.";
    return result;
  }
  if (count > 1 && !replacement.all) {
    result.error = "old_string occurs " + std::to_string(count) +
                   " times in the file. Include more surrounding lines to make it unique, or set replace_all to "
                   "replace every occurrence.";
    return result;
  }
  std::string out;
  out.reserve(text.size() + count * new_text.size());
  std::size_t from = 0;
  // Copies the gap before each match, then the new text, and resumes after the match. Without
  // replace_all it stops after the first match, which is the only one since count is 1 there.
  for (auto at = first; at != std::string::npos; at = text.find(old_text, from)) {
    out.append(text, from, at - from);
    out += new_text;
    from = at + old_text.size();
    if (!replacement.all) break;
  }
  out.append(text, from, std::string::npos);
  text = std::move(out);
  result.count = replacement.all ? count : 1;
  result.first_offset = first;
  return result;
}

}  // namespace vesper::agent::tools
