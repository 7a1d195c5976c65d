// Turn checkpoints: what the files the agent changed looked like before and
// after each turn, so a turn can be shown as a diff and undone.
//
// Layout under the agent home:
//   checkpoints/blobs/<first two hex digits>/<sha-256>   file contents, stored once
//   checkpoints/sessions/<session id>.json              {"turns": [checkpoint...]}
//
// A checkpoint belongs to one user turn (or to one rewind, whose record keeps
// what the rewind replaced so it can be undone). Each file entry holds the
// file's state before the turn's first change and after the agent's last
// change, with its permission bits: a content hash (its blob is kept), a
// "large:<size>:<mtime ns>" token for a file over the size limit (listed,
// not kept), or none when the file did not exist.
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
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::checkpoints {

struct FileChange {
  std::string path;                  // absolute
  std::optional<std::string> before; // state before the turn; none: the file did not exist
  std::optional<std::string> after;  // state after the agent's last change; none: removed
  bool settled = false;              // `after` has been recorded
  bool too_large = false;            // a state is over the size limit: listed, never restored
  std::uint32_t mode = 0644;         // permission bits before the change
  // Permission bits after the change; none in records written before modes
  // were followed, whose mode then is not compared.
  std::optional<std::uint32_t> after_mode;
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

  // Stores the bytes once; returns their hash. `durable` false leaves the
  // flush to a later sync() (many blobs written in one go).
  std::string put_blob(std::string_view bytes, bool durable = true) const;
  // Flushes blobs written without `durable` to disk.
  void sync() const;
  std::optional<std::string> blob(const std::string& hash) const;
  // Whether a blob of that hash is stored (its content is not checked).
  bool has_blob(const std::string& hash) const;

  // The session's checkpoints, oldest first. Unknown or malformed ids: none.
  std::vector<Checkpoint> list(const std::string& session_id) const;
  // Read-modify-write of the session's list under its lock.
  void update(const std::string& session_id, const std::function<void(std::vector<Checkpoint>&)>& change) const;
  // Copies the checkpoints `keep` selects to another session (a fork).
  void copy_session(const std::string& from, const std::string& to,
                    const std::function<bool(const Checkpoint&)>& keep) const;
  // Forgets the session and removes blobs nothing refers to any more.
  void remove_session(const std::string& session_id) const;
  // Removes blobs no session or work-tree snapshot (saved, or held by this
  // process) refers to, except ones written in the last `grace` (a turn may
  // have stored one and not yet listed it).
  std::size_t prune_blobs(std::chrono::seconds grace = std::chrono::hours(1)) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path index_file(const std::string& session_id) const;
  std::filesystem::path blob_file(const std::string& hash) const;

  std::filesystem::path root_;
};

// Adds the blobs the work-tree snapshots of this process hold, so a prune
// keeps them (they belong to no checkpoint until their file changes).
void set_snapshot_blob_users(std::function<void(std::set<std::string>& used)> users);

// What a file holds now, for recording: its state (the content stored as a
// blob, or a large-file token) and mode; no state when it is not a regular file.
struct FileState {
  std::optional<std::string> hash;
  std::uint32_t mode = 0644;
  bool too_large = false;
};
FileState capture_file(const CheckpointStore& store, const std::filesystem::path& path, bool durable = true);

// The same without storing anything.
FileState current_state(const std::filesystem::path& path);
// current_state's state alone.
std::optional<std::string> current_hash(const std::filesystem::path& path);

// The token that stands for a file too large to keep.
std::string large_file_token(std::uintmax_t size, std::int64_t modified_ns);
bool is_large_file_token(const std::string& state);

// Puts a file back to a recorded state: writes the blob (atomically, with its
// mode) or removes the file. False when the blob is missing or writing fails.
bool restore_file(const CheckpointStore& store, const std::filesystem::path& path,
                  const std::optional<std::string>& hash, std::uint32_t mode, std::string* error);

}  // namespace vesper::checkpoints
