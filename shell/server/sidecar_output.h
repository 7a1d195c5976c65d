#pragma once
// The output task of a sidecar process: echoes each line to the shell's
// console with the sidecar's prefix and, for the agent server, keeps the
// most recent lines for the start-failure text.
//
// Threading: any thread. The handler runs on the child's reader thread and
// takes only the log's own lock, once per line.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "shell/platform/process.h"

namespace zelvo::server {

// Bounded record of a server's recent output ("[stdout] ", "[stderr] ",
// "[exit] " entries); appending to a full log drops the oldest entry.
class ServerOutputLog {
 public:
  static constexpr std::size_t kCapacity = 80;

  // Trims the entry's end; an entry left empty is skipped.
  void append(const std::string& entry);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> entries_;
};

// "sidecar exited (code=Some(0), signal=None)".
std::string describe_exit(const platform::ExitStatus& status);

enum class ConsoleStream { Stdout, Stderr };

// Handler for one sidecar process. `log` may be null (adapters keep no log);
// `exit_line_stream` is where the "sidecar exited" line goes.
platform::ProcessEventHandler make_output_task(std::string prefix, ConsoleStream exit_line_stream,
                                               std::shared_ptr<ServerOutputLog> log);

// Writes one whole line to the console (the line and its break in one write).
void write_console_line(ConsoleStream stream, const std::string& text);

}  // namespace zelvo::server
