#include "storage/session_store.h"

#include <algorithm>
#include <cctype>

#include "storage/atomic_file.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::storage {

namespace fs = std::filesystem;
using nlohmann::json;

std::string project_key_for(const std::string& work_dir) {
  std::string key;
  for (unsigned char c : work_dir) key.push_back(std::isalnum(c) ? char(c) : '-');
  return key.empty() ? "-" : key;
}

json SessionRecord::to_json() const {
  json value = {{"id", id},
                {"title", title},
                {"createdAt", created_at},
                {"modifiedAt", modified_at},
                {"workDir", work_dir},
                {"projectRoot", project_root},
                {"transcriptPath", transcript_path.string()},
                {"worktree", worktree}};
  value["zelvoProjectKey"] = zelvo_project_key ? json(*zelvo_project_key) : json(nullptr);
  return value;
}

SessionRecord SessionRecord::from_json(const json& value) {
  SessionRecord record;
  record.id = value.value("id", "");
  record.title = value.value("title", "");
  record.created_at = value.value("createdAt", "");
  record.modified_at = value.value("modifiedAt", record.created_at);
  record.work_dir = value.value("workDir", "");
  record.project_root = value.value("projectRoot", record.work_dir);
  record.transcript_path = value.value("transcriptPath", "");
  if (value.contains("zelvoProjectKey") && value["zelvoProjectKey"].is_string()) {
    record.zelvo_project_key = value["zelvoProjectKey"].get<std::string>();
  }
  if (value.contains("worktree") && value["worktree"].is_object()) record.worktree = value["worktree"];
  return record;
}

SessionStore::SessionStore(fs::path agent_home) : home_(std::move(agent_home)), index_file_(home_ / "sessions.json") {
  auto stored = read_json(index_file_);
  if (!stored || !stored->contains("sessions") || !(*stored)["sessions"].is_array()) return;
  for (const json& entry : (*stored)["sessions"]) {
    if (!entry.is_object()) continue;
    SessionRecord record = SessionRecord::from_json(entry);
    if (record.id.empty()) continue;
    if (record.transcript_path.empty()) record.transcript_path = transcript_path_for(record.work_dir, record.id);
    records_.push_back(std::move(record));
  }
}

fs::path SessionStore::transcript_path_for(const std::string& work_dir, const std::string& id) const {
  return home_ / "projects" / project_key_for(work_dir) / (id + ".jsonl");
}

void SessionStore::save_locked() const {
  json list = json::array();
  for (const SessionRecord& record : records_) list.push_back(record.to_json());
  write_json_atomic(index_file_, json{{"sessions", list}});
}

SessionRecord SessionStore::create(SessionRecord record) {
  if (record.id.empty()) record.id = util::random_uuid();
  const std::string now = util::iso8601_now();
  if (record.created_at.empty()) record.created_at = now;
  if (record.modified_at.empty()) record.modified_at = record.created_at;
  if (record.project_root.empty()) record.project_root = record.work_dir;
  if (record.transcript_path.empty()) record.transcript_path = transcript_path_for(record.work_dir, record.id);
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  try {
    save_locked();
  } catch (...) {
    records_.pop_back();
    throw;
  }
  return record;
}

std::optional<SessionRecord> SessionStore::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  for (const SessionRecord& record : records_) {
    if (record.id == id) return record;
  }
  return std::nullopt;
}

std::vector<SessionRecord> SessionStore::list(const SessionQuery& query) const {
  std::vector<SessionRecord> matching;
  {
    std::lock_guard lock(mutex_);
    for (const SessionRecord& record : records_) {
      if (!query.project.empty() && record.work_dir != query.project && record.project_root != query.project &&
          record.zelvo_project_key.value_or("") != query.project) {
        continue;
      }
      matching.push_back(record);
    }
  }
  // ISO 8601 UTC texts of one format sort chronologically.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const SessionRecord& a, const SessionRecord& b) { return a.modified_at > b.modified_at; });
  if (query.offset >= matching.size()) return {};
  auto first = matching.begin() + std::ptrdiff_t(query.offset);
  auto last = query.limit == 0 || query.limit >= std::size_t(matching.end() - first) ? matching.end()
                                                                                       : first + std::ptrdiff_t(query.limit);
  return {first, last};
}

std::size_t SessionStore::count() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

bool SessionStore::set_title(const std::string& id, const std::string& title) {
  std::lock_guard lock(mutex_);
  for (SessionRecord& record : records_) {
    if (record.id != id) continue;
    const SessionRecord before = record;
    record.title = title;
    record.modified_at = util::iso8601_now();
    try {
      save_locked();
    } catch (...) {
      record = before;
      throw;
    }
    return true;
  }
  return false;
}

bool SessionStore::touch(const std::string& id) {
  std::lock_guard lock(mutex_);
  for (SessionRecord& record : records_) {
    if (record.id != id) continue;
    const std::string before = record.modified_at;
    record.modified_at = util::iso8601_now();
    try {
      save_locked();
    } catch (...) {
      record.modified_at = before;
      throw;
    }
    return true;
  }
  return false;
}

bool SessionStore::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const SessionRecord& r) { return r.id == id; });
  if (it == records_.end()) return false;
  const SessionRecord removed = *it;
  records_.erase(it);
  try {
    save_locked();
  } catch (...) {
    records_.push_back(removed);
    throw;
  }
  std::error_code ec;
  fs::remove(removed.transcript_path, ec);
  return true;
}

json SessionStore::summary(const SessionRecord& record, std::size_t message_count) const {
  std::error_code ec;
  const bool exists = !record.work_dir.empty() && fs::is_directory(record.work_dir, ec);
  json value = {{"id", record.id},
                {"title", record.title},
                {"createdAt", record.created_at},
                {"modifiedAt", record.modified_at},
                {"messageCount", message_count},
                {"projectPath", record.project_root.empty() ? record.work_dir : record.project_root},
                {"workDir", record.work_dir.empty() ? json(nullptr) : json(record.work_dir)},
                {"projectRoot", record.project_root.empty() ? json(nullptr) : json(record.project_root)},
                {"workDirExists", exists}};
  value["zelvoProjectKey"] = record.zelvo_project_key ? json(*record.zelvo_project_key) : json(nullptr);
  return value;
}

}  // namespace vesper::storage
