// Sessions: list, create (with the Git launch choices), rename, delete,
// transcript messages, recent projects, repository context and git info.

#include <algorithm>
#include <fstream>
#include <set>

#include "api/request_values.h"
#include "api/routes.h"
#include "api/session_lookup.h"
#include "git/repository.h"
#include "common/json_reader.h"
#include "storage/agent_home.h"
#include "storage/transcript_tally.h"

namespace vesper::api {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Lexical cleanup only, with no disk access or symlink resolution. Trailing slashes are stripped
// but a lone "/" is kept, so "/tmp/proj/" becomes "/tmp/proj".
std::string normalized_dir(const std::string& text) {
  std::string dir = fs::path(text).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// The folder a new session runs in, after checking that it exists.
std::string checked_work_dir(const json& body) {
  // An absent or all-blank workDir means the user's home directory, which is returned without the
  // checks below.
  std::string dir = optional_string(body, "workDir");
  if (dir.find_first_not_of(" \t") == std::string::npos) return storage::user_home_directory().string();
  // Relative paths are refused with the same WORKDIR_MISSING code as a folder that does not exist.
  if (!fs::path(dir).is_absolute()) {
    throw http::HttpError{400, "The working directory must be an absolute path: " + dir, "WORKDIR_MISSING"};
  }
  dir = normalized_dir(dir);
  std::error_code ec;
  // The error_code overload does not throw, so any failure to stat the path is reported as a
  // missing folder.
  const auto status = fs::status(dir, ec);
  if (ec || !fs::exists(status)) throw http::HttpError{400, "The working directory does not exist: " + dir, "WORKDIR_MISSING"};
  if (!fs::is_directory(status)) {
    throw http::HttpError{400, "The working directory is not a directory: " + dir, "WORKDIR_NOT_DIRECTORY"};
  }
  return dir;
}

// Maps the error codes of git::prepare_launch to HTTP statuses; any other code becomes 500 and
// keeps its own code in the body.
int status_for_launch_error(const std::string& code) {
  if (code == "REPOSITORY_NOT_GIT") return 400;
  if (code == "REPOSITORY_BRANCH_NOT_FOUND") return 404;
  if (code == "REPOSITORY_DIRTY_WORKTREE" || code == "REPOSITORY_BRANCH_CHECKED_OUT") return 409;
  return 500;
}

// Every check and the Git launch run before sessions.create, so a request that throws leaves no
// session behind.
http::Response create_session(Services& services, http::Request& request) {
  const json body = http::parse_json_object(request);
  storage::SessionRecord record;
  record.work_dir = checked_work_dir(body);
  const std::string project_key = optional_string(body, "zelvoProjectKey");
  // An empty key leaves the record's field unset.
  if (!project_key.empty()) record.zelvo_project_key = project_key;

  const auto top = git::toplevel(record.work_dir);
  // project_root is taken from the requested folder before any worktree replaces work_dir; outside
  // Git it is the folder itself.
  record.project_root = top ? top->string() : record.work_dir;

  // repository is optional, but when present it must be an object. Its branch defaults to empty
  // and worktree to false.
  if (const auto repository = zelvo::json::JsonReader(body)["repository"]; repository.present()) {
    repository.object();  // a 400 naming the field when it is not one
    const std::string branch = repository["branch"].string_or("");
    const bool worktree = repository["worktree"].boolean_or(false);
    // An empty branch skips the Git launch, so a repository object without a branch is accepted
    // even outside Git.
    if (!branch.empty()) {
      if (!top) {
        throw http::HttpError{400, "Not a Git repository: " + record.work_dir, "REPOSITORY_NOT_GIT"};
      }
      git::LaunchResult launch = git::prepare_launch({record.work_dir, branch, worktree, {}});
      if (!launch.error_code.empty()) {
        throw http::HttpError{status_for_launch_error(launch.error_code), launch.message, launch.error_code};
      }
      // The session runs where the launch put it, which for an isolated worktree differs from the
      // requested folder.
      record.work_dir = launch.work_dir.string();
      record.worktree = launch.worktree;
    }
  }
  // The stored record comes back from create, and its id is the one reported.
  record = services.sessions.create(std::move(record));
  return http::json_response(201, {{"sessionId", record.id}, {"workDir", record.work_dir}});
}

json load_messages(Services& services, const fs::path& transcript) {
  // An injected loader takes precedence. Otherwise only lines whose parsed value is a message
  // record are kept, and a file that cannot be opened gives an empty array.
  if (services.load_transcript_messages) return services.load_transcript_messages(transcript);
  json messages = json::array();
  std::ifstream in(transcript);
  std::string line;
  while (std::getline(in, line)) {
    auto entry = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    if (storage::is_message_record(entry.value)) messages.push_back(std::move(entry.value));
  }
  return messages;
}

json session_summary(Services& services, const storage::SessionRecord& record) {
  return services.sessions.summary(record);
}

// A text of the session's stored worktree description; wrong types read as
// the fallback (reported once), as for any stored field.
std::string worktree_text(Services& services, const storage::SessionRecord& record, const char* key,
                          const std::string& fallback) {
  const zelvo::json::JsonReader worktree(record.worktree, "sessions.json worktree of " + record.id,
                                        services.stored_files.field_problems());
  return worktree[key].string_or(fallback);
}

// The name shown for a folder: its last component, ignoring an isolated
// worktree's own folder under ".zelvoagent/worktrees/".
std::string display_name(const std::string& dir) {
  std::string path = dir;
  // "/home/u/repo/.zelvoagent/worktrees/abc" is shown as "repo"; a path with an empty filename,
  // such as "/", is shown in full.
  if (auto cut = path.find("/.zelvoagent/worktrees/"); cut != std::string::npos) path = path.substr(0, cut);
  const std::string name = fs::path(path).filename().string();
  return name.empty() ? path : name;
}

// Keeps the first occurrence of each folder in the order sessions.list returns them, and folders
// that no longer exist are skipped. Worktree sessions count as their source folder, so several
// worktrees of one repository show once. A limit of 0 means no limit.
json recent_projects(Services& services, std::size_t limit) {
  json projects = json::array();
  std::set<std::string> seen;
  for (const storage::SessionRecord& record : services.sessions.list({})) {
    const std::string dir =
        record.worktree.is_object() ? worktree_text(services, record, "sourceWorkDir", record.work_dir) : record.work_dir;
    std::error_code ec;
    if (dir.empty() || seen.count(dir) || !fs::is_directory(dir, ec)) continue;
    seen.insert(dir);
    const auto top = git::toplevel(dir);
    // realPath resolves symlinks; if that fails, the error_code overload yields an empty string.
    projects.push_back({{"projectPath", dir},
                        {"realPath", fs::canonical(dir, ec).string()},
                        {"projectName", display_name(dir)},
                        {"repoName", top ? top->filename().string() : display_name(dir)},
                        {"isGit", top.has_value()}});
    if (limit && projects.size() >= limit) break;
  }
  return projects;
}

// A worktree session takes its fields from the stored description and its repository from the
// stored project_root; otherwise both come from the Git toplevel of the work folder. Missing
// values are JSON null rather than empty strings.
json git_info(Services& services, const storage::SessionRecord& record) {
  const auto top = git::toplevel(record.work_dir);
  json worktree = record.worktree.is_object()
                      ? json{{"enabled", true},
                             {"slug", worktree_text(services, record, "slug", "")},
                             {"path", worktree_text(services, record, "path", record.work_dir)},
                             {"plannedPath", worktree_text(services, record, "plannedPath", record.work_dir)},
                             {"sourceWorkDir", worktree_text(services, record, "sourceWorkDir", record.project_root)}}
                      : json{{"enabled", false},
                             {"slug", nullptr},
                             {"path", nullptr},
                             {"plannedPath", nullptr},
                             {"sourceWorkDir", nullptr}};
  const std::string repo_root = record.worktree.is_object() ? record.project_root : (top ? top->string() : "");
  // The branch is looked up only inside a repository.
  const std::string branch = top ? git::current_branch(record.work_dir) : "";
  return {{"workDir", record.work_dir},
          {"repoName", repo_root.empty() ? json(nullptr) : json(fs::path(repo_root).filename().string())},
          {"branch", branch.empty() ? json(nullptr) : json(branch)},
          {"worktree", worktree}};
}

}  // namespace

void add_session_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions", [&services](http::Request& request) {
    storage::SessionQuery query;
    query.project = request.query_value("project");
    query.limit = query_count(request, "limit", 0);
    query.offset = query_count(request, "offset", 0);
    json list = json::array();
    for (const auto& record : services.sessions.list(query)) list.push_back(session_summary(services, record));
    return http::json_response(200, {{"sessions", list}});
  });

  router.add("POST", "/api/sessions", [&services](http::Request& request) { return create_session(services, request); });

  router.add("PATCH", "/api/sessions/{id}", [&services](http::Request& request) {
    // Checked first so an unknown id answers 404 before the body is read. The record is fetched
    // again after set_title so the summary shows the new title.
    require_session(services, request);
    std::string title = required_string(http::parse_json_object(request), "title");
    // Trims spaces, tabs and line breaks at both ends: "  Refactor  " becomes "Refactor", while an
    // all-blank title becomes empty and is refused.
    title.erase(0, title.find_first_not_of(" \t\r\n"));
    title.erase(title.find_last_not_of(" \t\r\n") + 1);
    if (title.empty()) throw http::HttpError{400, "The title must not be empty", "BAD_REQUEST"};
    services.sessions.set_title(request.params.at("id"), title);
    return http::json_response(200, {{"session", session_summary(services, require_session(services, request))}});
  });

  router.add("DELETE", "/api/sessions/{id}", [&services](http::Request& request) {
    // remove_session reports false for an unknown id, which becomes a 404.
    if (!services.remove_session(request.params.at("id"))) {
      throw http::HttpError{404, "Session not found: " + request.params.at("id"), "NOT_FOUND"};
    }
    return http::json_response(200, {{"ok", true}});
  });

  router.add("POST", "/api/sessions/batch-delete", [&services](http::Request& request) {
    const json body = http::parse_json_object(request);
    // A missing or non-array sessionIds is refused by the reader, and an empty one here. Each id
    // is handled on its own, so bad ids land in failures while the rest are still deleted, and the
    // answer is 200.
    const json& ids = zelvo::json::JsonReader(body)["sessionIds"].array();
    if (ids.empty()) throw http::HttpError{400, "sessionIds must be a non-empty list", "BAD_REQUEST"};
    json successes = json::array();
    json failures = json::array();
    for (const json& id : ids) {
      if (!id.is_string()) {
        failures.push_back({{"sessionId", id}, {"message", "Session id must be a string"}});
      } else if (services.remove_session(id.get<std::string>())) {
        successes.push_back(id);
      } else {
        failures.push_back({{"sessionId", id}, {"message", "Session not found"}});
      }
    }
    return http::json_response(200, {{"successes", successes}, {"failures", failures}});
  });

  router.add("GET", "/api/sessions/{id}/messages", [&services](http::Request& request) {
    // require_session answers 404 for an unknown id before the transcript is read.
    const auto record = require_session(services, request);
    return http::json_response(200, {{"messages", load_messages(services, record.transcript_path)},
                                     {"taskNotifications", stored_task_notifications(record.transcript_path)}});
  });

  router.add("GET", "/api/sessions/recent-projects", [&services](http::Request& request) {
    return http::json_response(200, {{"projects", recent_projects(services, query_count(request, "limit", 0))}});
  });

  // Needs no session; it inspects any folder given in the query.
  router.add("GET", "/api/sessions/repository-context", [](http::Request& request) {
    const std::string dir = request.query_value("workDir");
    if (dir.empty()) throw http::HttpError{400, "Query parameter workDir is required", "BAD_REQUEST"};
    return http::json_response(200, git::inspect(dir).to_json());
  });

  router.add("GET", "/api/sessions/{id}/git-info", [&services](http::Request& request) {
    const storage::SessionRecord record = require_session(services, request);
    // The page asks for this as it opens a session: a good moment to get its
    // work folder's file list ready for "@" mentions.
    if (fs::path(record.work_dir).is_absolute()) services.file_index.warm_later(record.work_dir);
    return http::json_response(200, git_info(services, record));
  });
}

}  // namespace vesper::api
