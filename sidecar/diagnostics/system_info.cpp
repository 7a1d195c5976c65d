/*
 * Gathers diagnostic facts: it asks a program for its version through run_process, and it joins
 * the distribution's pretty name with uname data.
 */
#include "diagnostics/system_info.h"

#include <sys/utsname.h>

#include <filesystem>
#include <fstream>

#include "git/process_runner.h"

namespace vesper::diagnostics {

std::optional<std::string> program_version(const std::string& program, std::chrono::milliseconds timeout) {
  const git::ProcessResult result = git::run_process({program, "--version"}, std::filesystem::temp_directory_path(), timeout);
  if (!result.ok()) return std::nullopt;
  // Keeps only the text before the first newline; when there is no newline, find returns npos and
  // substr takes the whole output.
  const std::string line = result.out.substr(0, result.out.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

std::string os_description() {
  std::string distribution;
  std::ifstream release("/etc/os-release");
  for (std::string line; std::getline(release, line);) {
    // Only lines that start with PRETTY_NAME= count, and skipping 12 characters drops that key; a
    // later matching line replaces an earlier one.
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    distribution = line.substr(12);
    if (distribution.size() >= 2 && distribution.front() == '"' && distribution.back() == '"')
      distribution = distribution.substr(1, distribution.size() - 2);
  }
  utsname system{};
  std::string kernel = "unknown system";
  if (::uname(&system) == 0) kernel = std::string(system.sysname) + ' ' + system.release + ' ' + system.machine;
  return distribution.empty() ? kernel : distribution + "; " + kernel;
}

}  // namespace vesper::diagnostics
