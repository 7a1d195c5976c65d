#pragma once
// Test support: a real child process with its output captured in a file.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vesper::testing {

class ChildProcess {
 public:
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
               const std::filesystem::path& output_file);
  ~ChildProcess();  // SIGKILL if still running

  bool running();
  pid_t pid() const { return pid_; }
  // Sends `signal` and waits up to `limit`; returns the exit status or -1.
  int stop(int signal, std::chrono::milliseconds limit);
  std::string output() const;
  // Polls the output until it contains `text` or `limit` passes.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path output_file_;
  int status_ = -1;
};

// Polls `condition` every 20 ms until it holds (true) or `limit` passes (false).
bool eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000));
// The state letter of /proc/<pid>/stat ("R", "S", "Z" for a zombie not yet
// reaped, …), or "gone" when there is no such process.
std::string process_state(const std::string& pid);

unsigned short free_port();
// Polls until a TCP connect to 127.0.0.1:port succeeds.
bool wait_for_port(unsigned short port, std::chrono::milliseconds limit);

}  // namespace vesper::testing
