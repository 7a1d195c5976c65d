// Edit: replace one exact piece of a file (or every occurrence of it).
#include "file_change.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Reads the file, changes it in memory, then writes it once. Every refusal returns before
// write_change, so the file and the before_change hook are untouched unless a write is actually
// tried.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto path = resolve_tool_path(context.work_dir, input["file_path"].string());
  const Replacement replacement{input["old_string"].string(), input["new_string"].string(),
                                input["replace_all"].boolean_or(false)};
  FileBefore before;
  if (auto error = read_before_change(path, before)) return tool_error(*error);
  const auto shown = display_path(context.work_dir, path);
  json structured{{"filePath", path.string()}, {"oldString", replacement.old_text},
                  {"newString", replacement.new_text}, {"replaceAll", replacement.all}};
  if (!before.exists) {
    // An empty old_string creates the file, so a new file can be made with Edit too.
    if (!replacement.old_text.empty()) return tool_error("File does not exist: " + path.string());
    // before.exists is false here, so write_change keeps no old mode and new_string becomes the
    // whole file.
    if (auto error = write_change(context, before, replacement.new_text)) return tool_error(*error);
    return tool_text("File created successfully at: " + shown, structured);
  }
  // apply_replacement edits this copy in place; on an error the copy is dropped and nothing is
  // written.
  std::string text = before.text;
  const auto result = apply_replacement(text, replacement);
  if (!result.error.empty()) return tool_error(result.error);
  if (auto error = write_change(context, before, text)) return tool_error(*error);
  structured["replacements"] = result.count;
  std::string message = "The file " + shown + " has been updated";
  // The excerpt would show only the first of several changes, so the message gives just the count;
  // e.g. replace_all over 3 matches ends with "(3 replacements).".
  if (result.count > 1) {
    message += " (" + std::to_string(result.count) + " replacements).";
    return tool_text(std::move(message), structured);
  }
  // first_offset holds in the new text too, since nothing before the first match changed; the
  // excerpt spans new_text's length from there.
  message += ". The changed part now reads:\n" +
             numbered_excerpt(text, result.first_offset, replacement.new_text.size());
  return tool_text(std::move(message), structured);
}

}  // namespace

const ToolDescriptor& edit_tool() {
  // A function-local static is built on the first call and shared after that. The schema lists
  // replace_all as optional and the other three fields as required.
  static const ToolDescriptor descriptor{
      "Edit",
      "Replaces exact text in a file. `old_string` must match the file exactly (white space and indentation "
      "included) and occur once, unless `replace_all` is set; include enough surrounding lines to make it unique. "
      "An empty `old_string` on a file that does not exist creates it with `new_string`. Read the file first.",
      object_schema({{"file_path", string_field("The file to change: absolute, or relative to the working folder.")},
                     {"old_string", string_field("The exact text to replace.")},
                     {"new_string", string_field("The text to put in its place (must differ from old_string).")},
                     {"replace_all", boolean_field("Replace every occurrence instead of exactly one (default false).")}},
                    {"file_path", "old_string", "new_string"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
