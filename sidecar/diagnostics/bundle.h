#pragma once
// Diagnostics bundles: one ".tar.gz" in the diagnostics folder holding what
// helps someone else see what went wrong, without chat content, file
// contents, credentials or the user's name:
//
//   <stem>/events.jsonl           the diagnostic events, redacted by shape
//   <stem>/server.log[.1]         the server's own output (and any other
//                                 "*.log" there, such as the shell's)
//   <stem>/versions.txt           app, server, system, git and ripgrep
//   <stem>/settings-summary.json  the stored settings, redacted
//
// Threading: any thread; two exports at once write two bundles.

#include <chrono>
#include <filesystem>
#include <string>

namespace vesper::diagnostics {

struct BundleSources {
  std::filesystem::path agent_home;
  std::filesystem::path diagnostics_dir;
  std::filesystem::path user_home;  // replaced by "~" in everything exported
  std::string version;
};

struct ExportedBundle {
  std::filesystem::path path;
  std::string file_name;
};

// Writes a new bundle; throws std::runtime_error or std::system_error when
// it cannot (nothing half-written is left behind).
ExportedBundle export_bundle(const BundleSources& sources);

// True for the file names export_bundle gives.
bool is_bundle_name(const std::string& file_name);
// Removes bundles in `dir` last written before `cutoff`; returns how many went.
std::size_t remove_bundles(const std::filesystem::path& dir,
                           std::filesystem::file_time_type cutoff = std::filesystem::file_time_type::max());
// Removes the log files a bundle collects ("*.log", "*.log.1").
void remove_log_files(const std::filesystem::path& dir);

}  // namespace vesper::diagnostics
