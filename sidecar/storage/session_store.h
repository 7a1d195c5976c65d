#pragma once
// Session metadata ("sessions.json" under the agent home) and the location of
// each session's transcript. Any thread.
//
// A new session's transcript starts with a "session" line holding its record,
// so a lost or damaged index can be rebuilt from the transcripts on disk.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "storage/stored_json.h"
#include "storage/transcript_tally.h"

namespace vesper::storage {

struct SessionRecord {
  std::string id;
  std::string title;
  std::string created_at;   // ISO 8601
  std::string modified_at;  // ISO 8601
  std::string work_dir;
  std::string project_root;
  std::optional<std::string> zelvo_project_key;
  std::filesystem::path transcript_path;
  nlohmann::json worktree;  // null, or {enabled, slug, path, plannedPath, sourceWorkDir}
  // Kept current as the transcript grows, so listing never reads transcripts:
  // the messages counted so far and how many transcript bytes they cover.
  MessageTally tally;
  std::uint64_t counted_bytes = 0;

  nlohmann::json to_json() const;
  // Throws zelvo::json::JsonReadError when the id is missing; other fields
  // of the wrong type fall back and are reported by `stored`.
  static SessionRecord from_json(const zelvo::json::JsonReader& stored);
};

struct SessionQuery {
  std::string project;  // empty = all
  std::size_t limit = 0;  // 0 = no limit
  std::size_t offset = 0;
};

class SessionStore {
 public:
  explicit SessionStore(std::filesystem::path agent_home,
                        const StoredFileReports& reports = StoredFileReports::console());

  // Fills id, timestamps and transcript path when empty, then saves.
  SessionRecord create(SessionRecord record);
  std::optional<SessionRecord> find(const std::string& id) const;
  // Newest modification first.
  std::vector<SessionRecord> list(const SessionQuery& query) const;
  std::size_t count() const;

  bool set_title(const std::string& id, const std::string& title);
  // Something was appended to the transcript: counts the new messages and
  // marks the session modified.
  bool touch(const std::string& id);
  // Removes the record and its transcript.
  bool remove(const std::string& id);

  // The summary the session list shows.
  nlohmann::json summary(const SessionRecord& record) const;

 private:
  void load_index();
  void rebuild_from_transcripts();
  void save_locked() const;
  std::filesystem::path transcript_path_for(const std::string& work_dir, const std::string& id) const;

  std::filesystem::path home_;
  std::filesystem::path index_file_;
  const StoredFileReports& reports_;
  mutable std::mutex mutex_;
  std::vector<SessionRecord> records_;
};

// Folder name under "projects/" for a working directory: every character
// that is not a letter or digit becomes "-".
std::string project_key_for(const std::string& work_dir);

}  // namespace vesper::storage
