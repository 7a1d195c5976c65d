// Turn checkpoints of a session: the list with line counts, one file's diff,
// rewinding to before a turn (and undoing that), and forking the
// conversation into a new session.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "agent/checkpoints/checkpoint_summary.h"
#include "agent/checkpoints/line_diff.h"
#include "agent/checkpoints/rewind.h"
#include "agent/checkpoints/transcript_turns.h"
#include "api/request_values.h"
#include "api/routes.h"
#include "api/session_lookup.h"
#include "common/json_reader.h"

namespace vesper::api {

namespace fs = std::filesystem;
using nlohmann::json;
using checkpoints::Checkpoint;

namespace {

// Builds one list item from the turn's position (message id and index) and the line counts that
// summarize reports for its files. workDir is added only when the checkpoint recorded one.
json checkpoint_entry(Services& services, const Checkpoint& checkpoint) {
  const auto summary = checkpoints::summarize(services.checkpoints, checkpoint);
  json entry{{"target", {{"targetUserMessageId", checkpoint.user_message_id},
                         {"userMessageIndex", checkpoint.user_message_index}}},
             {"code", {{"available", summary.available},
                       {"filesChanged", summary.files_changed},
                       {"insertions", summary.insertions},
                       {"deletions", summary.deletions}}},
             {"checkpointId", checkpoint.id},
             {"createdAt", checkpoint.created_at}};
  if (!checkpoint.work_dir.empty()) entry["workDir"] = checkpoint.work_dir;
  return entry;
}

// Accepts only one to nine digits, so std::stol can neither throw nor overflow. For example, "12"
// gives 12, while "-1", "+3" or "1e3" give nullopt.
std::optional<long> index_param(const std::string& text) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), ::isdigit)) return std::nullopt;
  return std::stol(text);
}

// The turn's checkpoint: by the user message id, else by the turn index.
std::optional<Checkpoint> find_checkpoint(Services& services, const std::string& session_id, const std::string& id,
                                          std::optional<long> index) {
  // Two passes, so a matching id anywhere in the list beats a matching index. An empty id or an
  // absent index never matches, and only turn checkpoints count.
  const auto list = services.checkpoints.list(session_id);
  for (const auto& checkpoint : list)
    if (checkpoint.kind == "turn" && !id.empty() && checkpoint.user_message_id == id) return checkpoint;
  for (const auto& checkpoint : list)
    if (checkpoint.kind == "turn" && index && checkpoint.user_message_index == *index) return checkpoint;
  return std::nullopt;
}

// Inside the work folder the label is relative, so /w/src/a.cpp under /w gives src/a.cpp. A path
// that would start with ".." falls back to the path without its root, so /etc/x gives etc/x.
std::string display_label(const std::string& path, const std::string& work_dir) {
  if (!work_dir.empty()) {
    const auto relative = fs::path(path).lexically_relative(work_dir);
    if (!relative.empty() && *relative.begin() != "..") return relative.generic_string();
  }
  return fs::path(path).relative_path().generic_string();
}

// The lines a diff carries for a permission change, in Git's words.
std::string mode_lines(std::uint32_t before, std::uint32_t after) {
  const auto octal = [](std::uint32_t mode) {
    char text[16];
    // Only the permission bits are kept, after the regular-file prefix 100, so mode 0755 prints as
    // 100755.
    std::snprintf(text, sizeof text, "100%03o", mode & 0777u);
    return std::string(text);
  };
  return "old mode " + octal(before) + "\nnew mode " + octal(after) + "\n";
}

json file_diff(Services& services, const std::string& session_id, const http::Request& request) {
  const auto checkpoint = find_checkpoint(services, session_id, request.query_value("targetUserMessageId"),
                                          index_param(request.query_value("userMessageIndex")));
  // A missing checkpoint, file or stored content is answered as a state inside a 200 body; only a
  // missing path parameter raises a 400.
  if (!checkpoint) return {{"state", "missing"}, {"error", "No checkpoint was recorded for this turn."}};
  std::string wanted = request.query_value("path");
  if (wanted.empty()) throw http::HttpError{400, "Query parameter path is required", "BAD_REQUEST"};
  // A relative path is joined to the checkpoint's work folder and normalised, because files are
  // found by exact string equality with the stored paths.
  if (!fs::path(wanted).is_absolute() && !checkpoint->work_dir.empty())
    wanted = (fs::path(checkpoint->work_dir) / wanted).lexically_normal().string();
  const auto found = std::find_if(checkpoint->files.begin(), checkpoint->files.end(),
                                  [&](const auto& file) { return file.path == wanted; });
  if (found == checkpoint->files.end()) return {{"state", "missing"}, {"error", "This file did not change in this turn."}};
  if (found->too_large) return {{"state", "too_large"}, {"error", "This file is too large to show a diff."}};
  // Either side may be absent, and the two flags passed to unified_diff tell it whether a before
  // and an after version existed.
  const auto after = checkpoints::after_hash(*found);
  const auto before_text = checkpoints::content_of(services.checkpoints, found->before);
  const auto after_text = checkpoints::content_of(services.checkpoints, after);
  if (!before_text || !after_text) return {{"state", "missing"}, {"error", "The saved content of this file is missing."}};
  const auto label = display_label(found->path, checkpoint->work_dir);
  auto diff = checkpoints::unified_diff(*before_text, *after_text, label, found->before.has_value(), after.has_value());
  // Mode lines go in front of the unified diff, the order Git uses.
  if (checkpoints::mode_changed(*found)) diff = mode_lines(found->mode, *found->after_mode) + diff;
  return {{"state", "ok"}, {"path", found->path}, {"diff", diff}};
}

// The front end stops a running turn before it rewinds; give the stop a
// moment to land instead of failing at once.
void wait_until_idle(Services& services, const std::string& session_id) {
  // Without a running-session callback there is nothing to wait for. Otherwise it polls every 50
  // ms for about ten seconds, then answers 409.
  if (!services.session_running) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (services.session_running(session_id)) {
    if (std::chrono::steady_clock::now() > deadline)
      throw http::HttpError{409, "The agent is still working in this conversation. Stop it, then try again.", "SESSION_BUSY"};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

json rewind_answer(const checkpoints::RewindResult& result) {
  return {{"conversation", {{"messagesRemoved", result.messages_removed}}},
          {"code", {{"available", result.code_available},
                    {"filesRestored", result.restored},
                    {"conflicts", result.conflicts},
                    {"failed", result.failed}}},
          {"rewindId", result.rewind_id}};
}

template <typename Action>
http::Response run_rewind(Services& services, const http::Request& request, Action action) {
  const auto record = require_session(services, request);
  wait_until_idle(services, record.id);
  try {
    // The session is touched only after a successful action. A RewindError keeps its own status
    // and code in the HTTP error.
    const auto result = action(record);
    services.sessions.touch(record.id);
    return http::json_response(200, rewind_answer(result));
  } catch (const checkpoints::RewindError& error) {
    throw http::HttpError{error.status, error.what(), error.code};
  }
}

checkpoints::RewindTarget rewind_target(const json& body) {
  const zelvo::json::JsonReader fields(body);
  checkpoints::RewindTarget target;
  target.user_message_id = fields["targetUserMessageId"].string_or("");
  // An index is read with integer bounds 0 and 1,000,000. At least one of id and index is
  // required, and both may be given.
  if (fields["userMessageIndex"].present()) target.user_message_index = fields["userMessageIndex"].integer(0, 1'000'000);
  target.expected_content = fields["expectedContent"].optional_string();
  if (target.user_message_id.empty() && !target.user_message_index)
    throw http::HttpError{400, "targetUserMessageId or userMessageIndex is required", "BAD_REQUEST"};
  return target;
}

// How far a fork copies: through the last line of the chosen message, plus
// the results of tool calls it made, so the copy never ends in a call
// without its answer.
std::size_t fork_end(const std::vector<checkpoints::TranscriptLine>& lines, const std::string& message_id) {
  // The last line carrying the id is used, because an assistant message spans one line per block.
  std::optional<std::size_t> last;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto id = lines[i].record.is_object() ? lines[i].record.find("id") : lines[i].record.end();
    if (lines[i].record.is_object() && id != lines[i].record.end() && *id == message_id) last = i;
  }
  if (!last) throw http::HttpError{404, "That message is not in this conversation.", "MESSAGE_NOT_FOUND"};
  std::set<std::string> open_calls;
  const auto blocks_of = [](const json& record) {
    const auto content = record.find("content");
    return content != record.end() && content->is_array() ? *content : json::array();
  };
  // Tool calls made up to that line and not yet answered by it remain open.
  for (std::size_t i = 0; i <= *last; ++i) {
    if (!lines[i].record.is_object()) continue;
    for (const auto& block : blocks_of(lines[i].record)) {
      if (!block.is_object()) continue;
      if (block.value("type", "") == "tool_use") open_calls.insert(block.value("id", ""));
      if (block.value("type", "") == "tool_result") open_calls.erase(block.value("tool_use_id", ""));
    }
  }
  std::size_t end = *last + 1;
  while (end < lines.size() && !open_calls.empty()) {
    bool answers = false;
    for (const auto& block : blocks_of(lines[end].record.is_object() ? lines[end].record : json::object()))
      if (block.is_object() && block.value("type", "") == "tool_result" && open_calls.erase(block.value("tool_use_id", "")))
        answers = true;
    if (!answers) break;
    ++end;
  }
  return end;
}

std::string trimmed(std::string text) {
  // For all-whitespace text the first erase empties the string. find_last_not_of then returns
  // npos, and npos + 1 wraps to 0, so the second erase removes nothing.
  text.erase(0, text.find_first_not_of(" \t\r\n"));
  text.erase(text.find_last_not_of(" \t\r\n") + 1);
  return text;
}

http::Response branch_session(Services& services, const http::Request& request) {
  const auto source = require_session(services, request);
  const json body = http::parse_json_object(request);
  const std::string message_id = required_string(body, "targetMessageId");
  const auto lines = checkpoints::read_transcript_lines(source.transcript_path);
  const std::size_t end = fork_end(lines, message_id);

  std::string copied;
  std::set<std::string> turn_ids;
  // Lines of type session are not copied. Every other line up to the cut is copied raw, including
  // lines that did not parse.
  for (std::size_t i = 0; i < end; ++i) {
    if (lines[i].record.is_object() && lines[i].record.value("type", "") == "session") continue;
    copied += lines[i].raw + "\n";
  }
  // Only turns whose user line comes before the cut keep their checkpoints in the fork.
  for (const auto& turn : checkpoints::user_turns(lines))
    if (turn.line < end) turn_ids.insert(turn.id);

  storage::SessionRecord record;
  std::string title = trimmed(optional_string(body, "title"));
  const std::string source_title = trimmed(source.title);
  // An empty or blank title becomes the source title plus " (fork)", or "New Session" when the
  // source title is blank too.
  if (title.empty()) title = source_title.empty() ? "New Session" : source_title + " (fork)";
  record.title = title;
  record.work_dir = source.work_dir;
  record.project_root = source.project_root;
  record.zelvo_project_key = source.zelvo_project_key;
  record.worktree = source.worktree;
  // create returns the stored record, which supplies the transcript path written below.
  record = services.sessions.create(std::move(record));
  {
    std::ofstream out(record.transcript_path, std::ios::binary | std::ios::app);
    out << copied;
    // If the copy cannot be flushed, the new session is removed again, so a failed fork leaves no
    // half-made session.
    if (!out.flush()) {
      services.remove_session(record.id);
      throw http::HttpError{500, "The forked conversation could not be written.", "INTERNAL_ERROR"};
    }
  }
  services.sessions.touch(record.id);
  // Checkpoints are copied only after the transcript is written, filtered to the turns the fork
  // kept.
  services.checkpoints.copy_session(source.id, record.id, [&](const Checkpoint& checkpoint) {
    return checkpoint.kind == "turn" && turn_ids.count(checkpoint.user_message_id);
  });
  return http::json_response(201, {{"sessionId", record.id}, {"title", record.title}, {"workDir", record.work_dir}});
}

}  // namespace

// The handlers capture services by reference, so services must outlive the router.
void add_checkpoint_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/sessions/{id}/turn-checkpoints", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    json list = json::array();
    for (const auto& checkpoint : services.checkpoints.list(record.id))
      if (checkpoint.kind == "turn") list.push_back(checkpoint_entry(services, checkpoint));
    return http::json_response(200, {{"checkpoints", list}});
  });

  router.add("GET", "/api/sessions/{id}/turn-checkpoints/diff", [&services](http::Request& request) {
    const auto record = require_session(services, request);
    return http::json_response(200, file_diff(services, record.id, request));
  });

  router.add("POST", "/api/sessions/{id}/rewind", [&services](http::Request& request) {
    // The body is parsed and checked before the idle wait, so a bad request fails at once even
    // while the session is busy.
    const auto target = rewind_target(http::parse_json_object(request));
    return run_rewind(services, request, [&](const storage::SessionRecord& record) {
      return checkpoints::rewind_session(services.checkpoints, record.id, record.transcript_path, target);
    });
  });

  router.add("POST", "/api/sessions/{id}/rewind/undo", [&services](http::Request& request) {
    // As with rewind, a missing rewindId fails before any waiting.
    const std::string rewind_id = required_string(http::parse_json_object(request), "rewindId");
    return run_rewind(services, request, [&](const storage::SessionRecord& record) {
      return checkpoints::undo_rewind(services.checkpoints, record.id, record.transcript_path, rewind_id);
    });
  });

  router.add("POST", "/api/sessions/{id}/branch",
             [&services](http::Request& request) { return branch_session(services, request); });
}

}  // namespace vesper::api
