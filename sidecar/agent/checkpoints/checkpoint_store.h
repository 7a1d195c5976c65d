// Turn checkpoints: what the files the agent changed looked like before and
// after each turn, so a turn can be shown as a diff and undone.
//
// Layout under the agent home:
//   checkpoints/blobs/<first two hex digits>/<sha-256>   file contents, stored once
//   checkpoints/sessions/<session id>.json              {"turns": [checkpoint...]}
//
// A checkpoint belongs to one user turn (or to one rewind, whose record keeps
// what the rewind replaced so it can be undone). Each file entry holds the
// content hash before the turn's first change and after the agent's last
// write; a missing hash means the file did not exist.
//
// Threading: any thread. Each session's index is read-modify-written under a
// per-session lock and replaced atomically; blobs are content-addressed and
// written atomically, so turns of different sessions never disturb each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::checkpoints {

struct FileChange {
  std::string path;                  // absolute
  std::optional<std::string> before; // content hash; none: the file did not exist
  std::optional<std::string> after;  // content hash after the agent's last write; none: removed
  bool settled = false;              // `after` has been recorded
  bool too_large = false;            // not kept: bigger than the size limit, never restored
  std::uint32_t mode = 0644;         // permission bits before the change (after, once settled)
};

struct Checkpoint {
  std::string id;                    // "cp_…"
  std::string kind = "turn";         // "turn" or "rewind"
  std::string user_message_id;       // transcript id of the turn's user message
  long user_message_index = -1;      // 0 for the session's first user message
  std::string work_dir;
  std::string created_at;            // ISO 8601
  std::vector<FileChange> files;
  // For a rewind: the transcript lines it removed, kept as one blob, and
  // the ids of the turn checkpoints it undid.
  std::optional<std::string> removed_transcript;
  nlohmann::json undone_turns = nlohmann::json::array();

  FileChange* find(const std::string& path);
  nlohmann::json to_json() const;
  static std::optional<Checkpoint> from_json(const nlohmann::json& value);
};

class CheckpointStore {
 public:
  // Larger files are listed but not kept.
  static constexpr std::uintmax_t kMaxFileBytes = 32u << 20;
  // Oldest turn checkpoints beyond this many per session are dropped.
  static constexpr std::size_t kMaxCheckpointsPerSession = 300;

  explicit CheckpointStore(std::filesystem::path agent_home);

  // Stores the bytes once; returns their hash.
  std::string put_blob(std::string_view bytes) const;
  std::optional<std::string> blob(const std::string& hash) const;

  // The session's checkpoints, oldest first. Unknown or malformed ids: none.
  std::vector<Checkpoint> list(const std::string& session_id) const;
  // Read-modify-write of the session's list under its lock.
  void update(const std::string& session_id, const std::function<void(std::vector<Checkpoint>&)>& change) const;
  // Copies the checkpoints `keep` selects to another session (a fork).
  void copy_session(const std::string& from, const std::string& to,
                    const std::function<bool(const Checkpoint&)>& keep) const;
  // Forgets the session and removes blobs nothing refers to any more.
  void remove_session(const std::string& session_id) const;
  // Removes blobs no session refers to, except ones written in the last
  // `grace` (a turn may have stored one and not yet listed it).
  std::size_t prune_blobs(std::chrono::seconds grace = std::chrono::hours(1)) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path index_file(const std::string& session_id) const;
  std::filesystem::path blob_file(const std::string& hash) const;

  std::filesystem::path root_;
};

// What a file holds now, for recording: its hash (stored as a blob) and mode,
// or none when it does not exist. `too_large` is set for files over the limit.
struct FileState {
  std::optional<std::string> hash;
  std::uint32_t mode = 0644;
  bool too_large = false;
};
FileState capture_file(const CheckpointStore& store, const std::filesystem::path& path);

// The current content hash (not stored); none when the file does not exist.
std::optional<std::string> current_hash(const std::filesystem::path& path);

// Puts a file back to a recorded state: writes the blob (atomically, with its
// mode) or removes the file. False when the blob is missing or writing fails.
bool restore_file(const CheckpointStore& store, const std::filesystem::path& path,
                  const std::optional<std::string>& hash, std::uint32_t mode, std::string* error);

}  // namespace vesper::checkpoints
