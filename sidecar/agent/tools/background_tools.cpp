// BashOutput and KillShell: reading and stopping background commands.
#include "posix_regex.h"
#include "tool_session.h"
#include "tool_descriptor.h"

namespace vesper::agent::tools {
namespace {

using nlohmann::json;

// Upper bound passed to read_new_output for one read. A result of exactly this length makes
// read_output add a note that more output follows.
constexpr std::size_t kReadBytes = 30000;

// Builds the first line of every reply and adds the exit description once the job has one, e.g.
// "Status: completed (exit code 0)".
std::string status_line(const ToolSession::Job& job) {
  std::string line = "Status: " + job.status;
  if (job.exit) line += " (" + job.exit->describe() + ")";
  return line;
}

ToolOutcome read_output(const JsonReader& input, const ToolContext& context) {
  const auto id = input["bash_id"].string();
  // Without a session there is no job table to search, so both tools refuse before they look up
  // the ID.
  if (!context.session) return tool_error("No background commands run here.");
  auto read = context.session->read_new_output(id, kReadBytes);
  if (!read) return tool_error("No background command with ID \"" + id + "\".");
  // read holds the job and its new text. The text is changed in place when a filter is given.
  auto& [job, text] = *read;
  if (const auto filter = input["filter"].optional_string(); filter && !filter->empty()) {
    const Regex pattern(*filter, false);
    if (!pattern.error().empty()) return tool_error("filter is not a valid regular expression: " + pattern.error());
    std::string kept;
    std::size_t start = 0;
    // Splits on '\n' and keeps each matching line with a '\n' after it, even when the last piece
    // had none. For example, "a\nb" filtered by "b" gives "b\n".
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      if (pattern.find(line, 0)) kept += line + "\n";
      start = end + 1;
    }
    text = kept;
  }
  std::string out = status_line(job) + "\n";
  out += text.empty() ? "(No new output)" : text;
  if (text.size() == kReadBytes) out += "\n(More output follows; call BashOutput again.)";
  return tool_text(std::move(out), json{{"task_id", job.id}, {"status", job.status}});
}

ToolOutcome kill_shell(const JsonReader& input, const ToolContext& context) {
  const auto id = input["shell_id"].string();
  if (!context.session) return tool_error("No background commands run here.");
  // The job is fetched first so that a failed kill can still report its status.
  const auto job = context.session->job(id);
  if (!job) return tool_error("No background command with ID \"" + id + "\".");
  // kill returns false for a job that has already ended, as the tests show for a second KillShell.
  if (!context.session->kill(id)) return tool_error("The background command " + id + " is not running (" + status_line(*job) + ").");
  return tool_text("Stopped the background command " + id + ".", json{{"task_id", id}, {"status", "stopped"}});
}

}  // namespace

const ToolDescriptor& bash_output_tool() {
  // Built once on the first call and shared after that.
  static const ToolDescriptor descriptor{
      "BashOutput",
      "Reads the output a background command (started with Bash run_in_background) wrote since the last read, with "
      "its status (running, completed, failed, stopped).",
      object_schema({{"bash_id", string_field("The background command's ID.")},
                     {"filter", string_field("Only lines matching this regular expression.")}},
                    {"bash_id"}),
      read_output};
  return descriptor;
}

const ToolDescriptor& kill_shell_tool() {
  static const ToolDescriptor descriptor{
      "KillShell",
      "Stops a background command (and everything it started).",
      object_schema({{"shell_id", string_field("The background command's ID.")}}, {"shell_id"}),
      kill_shell};
  return descriptor;
}

}  // namespace vesper::agent::tools
