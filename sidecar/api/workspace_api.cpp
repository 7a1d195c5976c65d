// The state of a session's working folder: where it is, whether it still
// exists, and for a Git checkout its branch and changed files.

#include "api/routes.h"
#include "api/session_lookup.h"
#include "git/process_runner.h"
#include "git/repository.h"

namespace vesper::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Caps the reported changes: a status with more entries than this returns the first 500 with
// truncated set, while exactly 500 leaves truncated false.
constexpr std::size_t kMaxChanges = 500;

// `git status --porcelain -z`: "XY path\0", renames followed by "from\0".
json changed_files(const fs::path& dir, bool& truncated) {
  json changes = json::array();
  // -z gives NUL-separated records with paths unquoted, so names with spaces arrive verbatim.
  // --untracked-files=all lists each untracked file by its own path rather than by its folder.
  const git::ProcessResult status =
      git::run_process({"git", "status", "--porcelain=v1", "-z", "--untracked-files=all"}, dir);
  if (!status.ok()) return changes;
  std::size_t at = 0;
  while (at < status.out.size()) {
    const std::size_t end = status.out.find('\0', at);
    // The last record may have no closing NUL; npos then takes the rest of the output and ends the
    // loop.
    const std::string entry = status.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? status.out.size() : end + 1;
    if (entry.size() < 4) continue;
    const std::string code = entry.substr(0, 2);
    // A rename or copy record is followed by its source path. Skipping that field keeps it from
    // being read as an entry of its own, so the path reported is the new one.
    if (code[0] == 'R' || code[0] == 'C') at = std::min(status.out.find('\0', at) + 1, status.out.size());
    if (changes.size() == kMaxChanges) {
      truncated = true;
      break;
    }
    changes.push_back({{"path", entry.substr(3)}, {"status", code}});
  }
  return changes;
}

}  // namespace

void add_workspace_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions/{id}/workspace/status", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    std::error_code ec;
    // The error_code overload does not throw: a missing or unreadable folder reads as not
    // existing, and Git is then not asked.
    const bool exists = fs::is_directory(record.work_dir, ec);
    const auto top = exists ? git::toplevel(record.work_dir) : std::nullopt;
    bool truncated = false;
    json answer{{"workDir", record.work_dir},
                {"workDirExists", exists},
                {"isGit", top.has_value()},
                {"repoRoot", top ? json(top->string()) : json(nullptr)},
                {"branch", nullptr},
                {"changes", json::array()}};
    if (top) {
      const std::string branch = git::current_branch(record.work_dir);
      if (!branch.empty()) answer["branch"] = branch;
      answer["changes"] = changed_files(record.work_dir, truncated);
    }
    // This is derived from the list, so a folder outside Git, or a repository whose status run
    // failed, reports dirty false.
    answer["dirty"] = !answer["changes"].empty();
    answer["truncated"] = truncated;
    return http::json_response(200, answer);
  });
}

}  // namespace vesper::api
