#pragma once
// Runs a program with an argument list (never through a shell) and collects
// its output. Used for `git`.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace vesper::git {

struct ProcessResult {
  int exit_code = -1;  // -1 when it could not start or was killed for time
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
                          std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace vesper::git
