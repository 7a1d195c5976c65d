// Write: create a file or replace its whole content.
#include "file_change.h"
#include "tool_paths.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// The path is resolved against the working folder, the file's prior state is read, and the content
// is written through write_change.
ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto path = resolve_tool_path(context.work_dir, input["file_path"].string());
  const auto content = input["content"].string();
  FileBefore before;
  // Only an error that leaves before.exists false is looked at. When its text mentions binary, the
  // path is marked as existing so the reply reports an overwrite.
  if (auto error = read_before_change(path, before); error && !before.exists) {
    // A binary file may be replaced whole; only folders and unreadable paths stop a write.
    if (error->find("binary") == std::string::npos) return tool_error(*error);
    before.exists = true;
  }
  if (auto error = write_change(context, before, content)) return tool_error(*error);
  const auto shown = display_path(context.work_dir, path);
  // Written into the structured result as "update" or "create", matching the wording of the text
  // reply.
  const std::string type = before.exists ? "update" : "create";
  return tool_text(before.exists ? "The file " + shown + " has been overwritten."
                                 : "File created successfully at: " + shown,
                   json{{"type", type}, {"filePath", path.string()}});
}

}  // namespace

// Built once on first call; both file_path and content are required by the schema.
const ToolDescriptor& write_tool() {
  static const ToolDescriptor descriptor{
      "Write",
      "Writes a file whole: creates it (and missing folders) or replaces everything in it. Prefer Edit for changing "
      "part of an existing file, and read a file before overwriting it.",
      object_schema({{"file_path", string_field("The file to write: absolute, or relative to the working folder.")},
                     {"content", string_field("The complete new content of the file.")}},
                    {"file_path", "content"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
