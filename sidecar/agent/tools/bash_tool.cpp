// Bash: run a shell command in the session's working folder.
#include <unistd.h>

#include <cstdlib>

#include "child_process.h"
#include "common/whole_file.h"
#include "tool_paths.h"
#include "tool_session.h"
#include "tool_descriptor.h"
#include "turn_control.h"

namespace vesper::agent::tools {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Default and upper bound for the timeout field, in milliseconds: 2 minutes and 10 minutes.
constexpr std::int64_t kDefaultTimeoutMs = 120000;
constexpr std::int64_t kMaxTimeoutMs = 600000;
// Sizes passed to CappedOutput. A foreground command keeps the first 10000 and the last 20000
// bytes of its output.
constexpr std::size_t kHeadBytes = 10000;
constexpr std::size_t kTailBytes = 20000;

// The command runs through `eval` in a shell that then records where it ended
// up, so a `cd` carries over to the next call. The command text is passed as
// an argument, never spliced into the script.
std::vector<std::string> shell_argv(const std::string& command, const fs::path& cwd_file) {
  // Falls back to /bin/sh when /bin/bash is not executable.
  const std::string shell = ::access("/bin/bash", X_OK) == 0 ? "/bin/bash" : "/bin/sh";
  // After shift 2 the positional parameters are empty, so "$1" inside the command expands to
  // nothing, as the tests check.
  std::string script = "__zelvo_command=$1; __zelvo_cwd_file=$2; shift 2; eval \"$__zelvo_command\"";
  if (!cwd_file.empty()) {
    // The command's status is saved before pwd runs, so the shell still exits with it. pwd -P
    // writes the resolved folder.
    script += "\n__zelvo_status=$?; pwd -P > \"$__zelvo_cwd_file\" 2>/dev/null; exit $__zelvo_status";
  }
  // "bash" becomes $0, the command $1 and the record file $2. With an empty path, $2 is an empty
  // string and the script has no pwd step.
  return {shell, "-c", script, "bash", command, cwd_file.string()};
}

// Pagers and prompts would wait for a terminal that is not there.
const std::vector<std::string> kEnvironment{"PAGER=cat", "GIT_PAGER=cat", "GIT_TERMINAL_PROMPT=0"};

// Creates a unique, empty file that the shell overwrites with its last folder. If mkstemp fails,
// an empty path comes back, which turns off the carry-over for that call.
fs::path cwd_record_file() {
  std::string name = (fs::temp_directory_path() / "vesper-cwd-XXXXXX").string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return {};
  ::close(fd);
  return name;
}

// Strips every trailing newline, e.g. "a\n\n" becomes "a".
std::string with_trailing_newline_removed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ToolOutcome run_background(const std::string& command, const std::string& description, const fs::path& cwd,
                           const ToolContext& context) {
  if (!context.session) return tool_error("Background commands are not available here; run the command without run_in_background.");
  // The session hands out the job ID and the file its output goes to.
  auto [id, output_file] = context.session->next_job();
  std::error_code error;
  // A failure here is left to ChildProcess::start, which then reports that it cannot open the
  // output file.
  fs::create_directories(output_file.parent_path(), error);
  std::string start_error;
  // No record file is passed, so a cd inside a background command does not change the session's
  // folder.
  auto child = ChildProcess::start({shell_argv(command, {}), cwd, output_file, kEnvironment}, start_error);
  if (!child.started()) return tool_error("Could not start the command: " + start_error);
  ToolSession::Job job;
  job.id = id;
  job.command = command;
  job.description = description;
  job.tool_use_id = context.tool_use_id;
  job.output_file = output_file;
  // The session takes the job and the child. Through context.emit it sends the task_started and
  // task_notification frames the tests read.
  context.session->start_job(std::move(job), std::move(child), context.emit);
  return tool_text("Command running in the background with ID: " + id + ". Its output goes to " + output_file.string() +
                       "; read it with BashOutput (bash_id \"" + id + "\") and stop it with KillShell (shell_id \"" +
                       id + "\"). You will be told when it finishes.",
                   json{{"backgroundTaskId", id}, {"outputFile", output_file.string()}});
}

ToolOutcome run(const JsonReader& input, const ToolContext& context) {
  const auto command = input["command"].string();
  // Empty or whitespace-only text is rejected before anything starts.
  if (command.find_first_not_of(" \t\r\n") == std::string::npos) return tool_error("The command is empty.");
  const auto timeout = std::chrono::milliseconds(input["timeout"].integer_or(kDefaultTimeoutMs, 1, kMaxTimeoutMs));
  const auto description = input["description"].string_or("");
  // With a session, the folder left by an earlier cd is used. Without one, every command starts in
  // context.work_dir.
  const fs::path cwd = context.session ? context.session->working_folder(context.work_dir) : context.work_dir;
  if (input["run_in_background"].boolean_or(false)) return run_background(command, description, cwd, context);

  // Made only for foreground commands, and removed on every path below.
  const auto cwd_file = cwd_record_file();
  std::string start_error;
  auto child = ChildProcess::start({shell_argv(command, cwd_file), cwd, std::nullopt, kEnvironment}, start_error);
  if (!child.started()) {
    std::error_code ignored;
    fs::remove(cwd_file, ignored);
    return tool_error("Could not start the command: " + start_error);
  }
  // The child's scope is registered with the session only while its output is captured.
  if (context.session) context.session->track_foreground(child.scope());
  CappedOutput output(kHeadBytes, kTailBytes);
  const auto control = context.budget.control;
  const auto run = capture_output(child, output, std::chrono::steady_clock::now() + timeout,
                                  [control] { return control && control->stopped(); });
  if (context.session) context.session->untrack_foreground(child.scope());

  // Where the command left the shell becomes the next command's folder.
  std::string now_in;
  // The record is used only with a session. A missing or empty file leaves the folder as it was.
  if (const auto recorded = zelvo::read_whole_file(cwd_file); recorded && !recorded->empty() && context.session) {
    const fs::path folder = with_trailing_newline_removed(*recorded);
    std::error_code error;
    // A failed cd leaves pwd at cwd, so there is no folder change and no note. A recorded path
    // that is no longer a directory is ignored too.
    if (fs::is_directory(folder, error) && folder != cwd) {
      context.session->set_working_folder(folder);
      now_in = folder.string();
    }
  }
  std::error_code ignored;
  fs::remove(cwd_file, ignored);

  // output.text() can hold the note about output left out between head and tail.
  std::string text = with_trailing_newline_removed(output.text());
  const auto add_line = [&](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  bool failed = false;
  switch (run.end) {
    case RunEnd::timed_out:
      add_line("Command timed out after " + std::to_string(timeout.count()) + " ms and was stopped.");
      failed = true;
      break;
    case RunEnd::stopped:
      add_line("Command was stopped.");
      failed = true;
      break;
    // Going over the capture limit is judged by exit status like a normal end, although
    // capture_output has already stopped the command.
    case RunEnd::output_limit:
    case RunEnd::exited:
      if (run.status.code != 0) {
        add_line(run.status.signal != 0 ? "Command " + run.status.describe() + "." : "Exit code " + std::to_string(run.status.code));
        failed = true;
      }
      break;
  }
  if (text.empty()) text = "(No output)";
  if (!now_in.empty()) text += "\n(The working folder is now " + now_in + ".)";
  // interrupted is true for timed_out, stopped and output_limit alike. stdout carries no status
  // lines and no folder note.
  json structured{{"stdout", with_trailing_newline_removed(output.text())},
                  {"exitCode", run.status.code},
                  {"interrupted", run.end != RunEnd::exited},
                  {"outputTruncated", output.truncated()}};
  // failed becomes the outcome's error flag.
  return {json(std::move(text)), failed, std::move(structured)};
}

}  // namespace

const ToolDescriptor& bash_tool() {
  static const ToolDescriptor descriptor{
      "Bash",
      "Runs a command with bash in the working folder and returns its output (standard output and error together). "
      "A `cd` carries over to later commands. Commands time out after 2 minutes unless `timeout` says otherwise "
      "(at most 10 minutes); long output keeps its start and end. Anything the command leaves running is stopped "
      "when it ends: use run_in_background for servers and watchers, then BashOutput to read their output and "
      "KillShell to stop them. Prefer Read, Glob, Grep and Edit over cat, find, grep and sed.",
      object_schema({{"command", string_field("The command to run.")},
                     {"description", string_field("What the command does, in 5-10 words, shown to the user.")},
                     {"timeout", integer_field("Time-out in milliseconds (default 120000, at most 600000).", 1)},
                     {"run_in_background",
                      boolean_field("Start it and return at once; its output goes to a file (default false).")}},
                    {"command"}),
      run};
  return descriptor;
}

}  // namespace vesper::agent::tools
