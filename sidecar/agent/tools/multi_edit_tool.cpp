// MultiEdit: several replacements in one file, applied in order, all or none.
#include "file_change.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Applies every replacement in turn to an in-memory copy of the file and writes it only after all
// of them succeed. A failure reports the edit's position counted from 1.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto path = resolve_tool_path(context.work_dir, input["file_path"].string());
  std::vector<Replacement> edits;
  for (const auto& item : input["edits"].items()) {
    edits.push_back({item["old_string"].string(), item["new_string"].string(), item["replace_all"].boolean_or(false)});
  }
  if (edits.empty()) return tool_error("edits is empty; give at least one edit.");
  FileBefore before;
  if (auto error = read_before_change(path, before)) return tool_error(*error);
  std::string text = before.text;
  std::size_t first = 0;
  // When the file is missing, the first edit must have an empty old_string. Its new_string becomes
  // the file's text, and the remaining edits then apply to that text.
  if (!before.exists) {
    if (!edits.front().old_text.empty()) return tool_error("File does not exist: " + path.string());
    // A first edit with an empty old_string creates the file.
    text = edits.front().new_text;
    edits.erase(edits.begin());
  }
  std::size_t total = 0;
  for (std::size_t i = 0; i < edits.size(); ++i) {
    const auto result = apply_replacement(text, edits[i]);
    if (!result.error.empty()) {
      // When the first edit was consumed to create the file, positions are shifted by one so the
      // number matches the caller's list.
      return tool_error("Edit " + std::to_string(i + 1 + (before.exists ? 0 : 1)) + " of " +
                        std::to_string(input["edits"].array().size()) + " failed, so no edit was applied: " +
                        result.error);
    }
    // The offset of the first edit applied to the file is kept for the excerpt shown after the
    // write.
    if (i == 0) first = result.first_offset;
    total += result.count;
  }
  // Nothing is written unless every edit applied, so a failure leaves the file as it was.
  if (auto error = write_change(context, before, text)) return tool_error(*error);
  const auto shown = display_path(context.work_dir, path);
  // The count in the message is the number of edits given, while `total` counts the individual
  // replacements, which can be more with replace_all.
  std::string message = before.exists ? "Applied " + std::to_string(input["edits"].array().size()) + " edits to " +
                                            shown + " (" + std::to_string(total) + " replacements)."
                                      : "File created successfully at: " + shown;
  if (before.exists) message += " The first changed part now reads:\n" + numbered_excerpt(text, first, 0);
  return tool_text(std::move(message), json{{"filePath", path.string()}, {"edits", input["edits"].raw()}});
}

}  // namespace

// Built once as a function-local static. The schema requires file_path and edits, with each edit
// needing old_string and new_string.
const ToolDescriptor& multi_edit_tool() {
  static const ToolDescriptor descriptor{
      "MultiEdit",
      "Makes several Edit-style replacements in one file, in order; each edit works on the result of the previous "
      "one. Either every edit applies or none does. Prefer it over several Edit calls on the same file.",
      object_schema(
          {{"file_path", string_field("The file to change: absolute, or relative to the working folder.")},
           {"edits",
            {{"type", "array"},
             {"minItems", 1},
             {"description", "The replacements, applied in order."},
             {"items", object_schema({{"old_string", string_field("The exact text to replace.")},
                                      {"new_string", string_field("The text to put in its place.")},
                                      {"replace_all", boolean_field("Replace every occurrence (default false).")}},
                                     {"old_string", "new_string"})}}}},
          {"file_path", "edits"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
