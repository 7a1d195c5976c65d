// Read: a file's lines numbered like `cat -n`, or an image the model can see.
#include <fstream>
#include <sstream>

#include "common/sha256.h"
#include "file_kind.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The number of lines shown when the input gives no limit.
constexpr int kDefaultLines = 2000;
constexpr std::size_t kLineChars = 2000;
// A cap on the text returned for one call, counting the numbers and tabs but not the closing
// notes.
constexpr std::size_t kOutputBytes = 256 * 1024;
constexpr std::uintmax_t kImageBytes = 5 * 1024 * 1024;
constexpr int kMaxLineNumber = 1'000'000'000;

// Sizes are truncated, not rounded. For example, 1536 bytes gives "1 KB", and 5 * 1024 * 1024
// gives "5 MB".
std::string size_text(std::uintmax_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " bytes";
  if (bytes < 1024 * 1024) return std::to_string(bytes / 1024) + " KB";
  return std::to_string(bytes / (1024 * 1024)) + " MB";
}

ToolOutcome read_image(const fs::path& path, std::uintmax_t size, const char* media_type) {
  if (size > kImageBytes) {
    return tool_error("The image " + path.string() + " is " + size_text(size) + "; images over " +
                      size_text(kImageBytes) + " are not read.");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // A stream that failed after reaching end of file is not an error; only a failure before the end
  // is.
  if (!in && !in.eof()) return tool_error("Cannot read " + path.string());
  json block{{"type", "image"},
             {"source", {{"type", "base64"}, {"media_type", media_type}, {"data", zelvo::base64_encode(bytes.str())}}}};
  // The outcome's content is a one-element array holding the base64 image block, and its
  // structured part records the path and byte size.
  return {json::array({block}), false, json{{"type", "image"}, {"filePath", path.string()}, {"size", size}}};
}

// Every line is counted from 1, including those skipped before offset, so the numbers shown match
// the file's own lines.
ToolOutcome read_text(const fs::path& path, int offset, int limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return tool_error("Cannot read " + path.string());
  std::string out;
  std::string line;
  int number = 0;
  int shown = 0;
  bool cut_lines = false;
  std::string note;
  while (std::getline(in, line)) {
    ++number;
    if (number < offset) continue;
    // The limit is checked on the next line read, so the continue note appears only if another
    // line exists. A 2000-line file read with the default limit ends without one.
    if (shown == limit) {
      note = "(Showing lines " + std::to_string(offset) + "-" + std::to_string(number - 1) +
             "; the file has more. Continue with offset " + std::to_string(number) + ".)";
      break;
    }
    // Strips the carriage return of a CRLF ending.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The cut is made by bytes. An ellipsis marks the cut, and a single note after the output says
    // lines were cut.
    if (line.size() > kLineChars) {
      line.resize(kLineChars);
      line += "…";
      cut_lines = true;
    }
    std::string numbered = std::to_string(number);
    if (numbered.size() < 6) numbered.insert(0, 6 - numbered.size(), ' ');
    numbered += '\t' + line + '\n';
    // The size check happens before appending, so the line that would cross 256 KB is not shown
    // and becomes the offset to continue from.
    if (out.size() + numbered.size() > kOutputBytes) {
      note = "(Output stopped at " + size_text(kOutputBytes) + ", after line " + std::to_string(number - 1) +
             ". Continue with offset " + std::to_string(number) + ", or read less with limit.)";
      break;
    }
    out += numbered;
    ++shown;
  }
  if (number == 0) return tool_text("(The file " + path.string() + " is empty.)");
  // No shown line and no note means offset lay past the end. For example, a 10-line file read from
  // offset 20 gives "has 10 lines; offset 20 is past its end".
  if (shown == 0 && note.empty()) {
    return tool_text("(The file has " + std::to_string(number) + " lines; offset " + std::to_string(offset) +
                     " is past its end.)");
  }
  if (cut_lines) out += "(Lines longer than " + std::to_string(kLineChars) + " characters are cut.)\n";
  out += note;
  return tool_text(std::move(out));
}

ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto path = resolve_tool_path(context.work_dir, input["file_path"].string());
  const auto offset = static_cast<int>(input["offset"].integer_or(1, 1, kMaxLineNumber));
  const auto limit = static_cast<int>(input["limit"].integer_or(kDefaultLines, 1, kMaxLineNumber));
  std::error_code error;
  const auto status = fs::status(path, error);
  // status takes an error code, so a failing lookup does not throw; it falls through to the
  // does-not-exist message.
  if (!fs::exists(status)) return tool_error("File does not exist: " + path.string());
  if (fs::is_directory(status)) return tool_error(path.string() + " is a folder; use Glob or `ls` to list it.");
  if (!fs::is_regular_file(status)) return tool_error(path.string() + " is not a regular file.");
  const auto size = fs::file_size(path, error);
  // sniff_file decides the kind. Only text continues past the switch to read_text, which uses
  // offset and limit.
  const auto kind = sniff_file(path);
  switch (kind.kind) {
    case FileKind::image:
      return read_image(path, size, kind.media_type);
    case FileKind::pdf:
      return tool_text("(" + path.string() + " is a PDF document of " + size_text(size) +
                       "; its text cannot be shown here. If `pdftotext` is installed, Bash can extract it.)");
    case FileKind::binary:
      return tool_text("(" + path.string() + " is a binary file of " + size_text(size) + "; it is not shown.)");
    case FileKind::text:
      break;
  }
  return read_text(path, offset, limit);
}

}  // namespace

// The descriptor is a function-local static built on the first call, so the registry's pointer to
// it stays valid.
const ToolDescriptor& read_tool() {
  static const ToolDescriptor descriptor{
      "Read",
      "Reads a file. Text comes back with line numbers (`cat -n` style: number, tab, line), up to 2000 lines from "
      "`offset`; long files can be read in parts with `offset` and `limit`. PNG, JPEG, GIF and WebP images come back "
      "as images. PDF and other binary files are described, not shown. Read a file before editing it.",
      object_schema({{"file_path", string_field("The file to read: absolute, or relative to the working folder.")},
                     {"offset", integer_field("The first line to show (1 = the first line).", 1)},
                     {"limit", integer_field("How many lines to show (default 2000).", 1)}},
                    {"file_path"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
