/*
 * Turns a sidecar's process events into console lines and log entries. make_output_task builds the
 * handler: it echoes each line with the prefix through write_console_line and, when given a
 * ServerOutputLog, appends a tagged copy. The log's bounded deque is guarded by its own mutex.
 */
#include "shell/server/sidecar_output.h"

#include <cstdio>

#include "shell/platform/text_lines.h"

namespace zelvo::server {
namespace {

// Prints an optional Rust-style: 9 gives "Some(9)" and an empty value gives "None".
std::string describe_optional(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

}  // namespace

void ServerOutputLog::append(const std::string& entry) {
  // Trimming happens before the lock is taken. A whitespace-only entry is dropped, and "[stdout] "
  // is kept as "[stdout]".
  std::string_view trimmed = platform::trim_trailing_whitespace(entry);
  if (trimmed.empty()) return;
  std::lock_guard lock(mutex_);
  // Evicting before adding caps the size at kCapacity, so the 81st append drops the oldest entry.
  if (entries_.size() >= kCapacity) entries_.pop_front();
  entries_.emplace_back(trimmed);
}

std::vector<std::string> ServerOutputLog::entries() const {
  std::lock_guard lock(mutex_);
  // The copy is taken under the lock, so the caller gets a snapshot that later appends do not
  // change.
  return {entries_.begin(), entries_.end()};
}

std::string describe_exit(const platform::ExitStatus& status) {
  return "sidecar exited (code=" + describe_optional(status.code) + ", signal=" + describe_optional(status.signal) +
         ")";
}

void write_console_line(ConsoleStream stream, const std::string& text) {
  std::FILE* file = stream == ConsoleStream::Stdout ? stdout : stderr;
  // The text and its break go out in one fwrite followed by a flush, so the whole line leaves at
  // once instead of sitting in the buffer.
  std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), file);
  std::fflush(file);
}

platform::ProcessEventHandler make_output_task(std::string prefix, ConsoleStream exit_line_stream,
                                               std::shared_ptr<ServerOutputLog> log) {
  return [prefix = std::move(prefix), exit_line_stream, log = std::move(log)](const platform::ProcessEvent& event) {
    using Kind = platform::ProcessEvent::Kind;
    switch (event.kind) {
      case Kind::StdoutLine:
        write_console_line(ConsoleStream::Stdout, prefix + event.line);
        if (log) log->append("[stdout] " + event.line);
        break;
      case Kind::StderrLine:
        write_console_line(ConsoleStream::Stderr, prefix + event.line);
        if (log) log->append("[stderr] " + event.line);
        break;
      case Kind::Terminated: {
        std::string message = describe_exit(event.status);
        write_console_line(exit_line_stream, prefix + message);
        if (log) log->append("[exit] " + message);
        break;
      }
    }
  };
}

}  // namespace zelvo::server
