/*
 * Stores file contents as blobs named by their SHA-256 hash and keeps, per session, a JSON index
 * of checkpoints that point at those hashes. Capturing a file reads it, stores the bytes through
 * put_blob and records the returned hash; restoring reads the blob back, checks its hash and
 * writes the file atomically with its mode. Index reads and writes for one session pass through a
 * mutex shared by every store in the process. prune_blobs gathers every hash that indexes, saved
 * work-tree snapshots and the registered snapshot callback still use, then deletes the remaining
 * blobs older than a grace period.
 */
#include "agent/checkpoints/checkpoint_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "common/whole_file.h"
#include "util/random.h"

namespace vesper::checkpoints {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Session ids come from URLs: only plain ids name an index file.
bool is_safe_id(const std::string& id) {
  // Limiting ids to 1–128 letters, digits, '-' and '_' keeps '/' and ".." out, so the index path
  // stays inside the sessions folder.
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

// Exactly 64 lowercase hex digits; an uppercase digit makes blob() and has_blob() reject the name.
bool is_hash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One lock per session index, shared by every store object of the process.
std::mutex& session_lock(const fs::path& index) {
  // Entries are never erased, and each mutex sits behind a unique_ptr, so returned references stay
  // valid while later sessions add entries.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& slot = locks[index.string()];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

json optional_hash(const std::optional<std::string>& hash) { return hash ? json(*hash) : json(nullptr); }

std::optional<std::string> read_hash(const zelvo::json::JsonReader& field) {
  auto text = field.optional_string();
  // A present string that is neither a hash nor a large-file token is read as absent, the same as
  // a missing state.
  if (text && !is_hash(*text) && !is_large_file_token(*text)) return std::nullopt;
  return text;
}

std::int64_t nanoseconds_of(const timespec& time) {
  // For example 2 seconds and 5 nanoseconds give 2000000005.
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Writes a blob without flushing it; sync() flushes the lot. A blob lost to
// a power cut fails its hash check and is reported missing, never restored.
void write_blob_unflushed(const fs::path& file, std::string_view bytes) {
  std::error_code error;
  fs::create_directories(file.parent_path(), error);
  // A hidden temporary name with a random token lets two writers of the same blob work at once;
  // the rename then puts a finished file in place.
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + util::random_token(8) + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // flush() only hands the bytes to the system; on failure the partial file is removed and an
    // I/O error is thrown.
    if (!out.flush()) {
      fs::remove(temporary, error);
      throw std::system_error(std::make_error_code(std::errc::io_error), "write " + temporary.string());
    }
  }
  // Owner-only permissions are set before the rename, so the blob never appears with wider access.
  fs::permissions(temporary, fs::perms::owner_read | fs::perms::owner_write, error);
  fs::rename(temporary, file);
}

std::vector<Checkpoint> read_index(const fs::path& file) {
  std::vector<Checkpoint> checkpoints;
  const auto text = zelvo::read_whole_file(file);
  if (!text) return checkpoints;
  auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth);
  // An unreadable index is logged and read as empty; the next update() then writes its result over
  // it.
  if (!parsed.ok() || !parsed.value.is_object() || !parsed.value["turns"].is_array()) {
    std::cerr << "checkpoints: " << file.string() << " cannot be read; its checkpoints are ignored\n";
    return checkpoints;
  }
  for (const auto& entry : parsed.value["turns"])
    if (auto checkpoint = Checkpoint::from_json(entry)) checkpoints.push_back(std::move(*checkpoint));
  return checkpoints;
}

void write_index(const fs::path& file, const std::vector<Checkpoint>& checkpoints) {
  // An empty list removes the index file rather than writing empty turns; list() gives no
  // checkpoints in both cases.
  if (checkpoints.empty()) {
    std::error_code error;
    fs::remove(file, error);
    return;
  }
  json turns = json::array();
  for (const auto& checkpoint : checkpoints) turns.push_back(checkpoint.to_json());
  zelvo::write_file_atomic(file, json{{"turns", turns}}.dump(), zelvo::FileAccess::owner_only);
}

void collect_hashes(const std::vector<Checkpoint>& checkpoints, std::set<std::string>& into) {
  for (const auto& checkpoint : checkpoints) {
    if (checkpoint.removed_transcript) into.insert(*checkpoint.removed_transcript);
    for (const auto& file : checkpoint.files) {
      if (file.before) into.insert(*file.before);
      if (file.after) into.insert(*file.after);
    }
  }
}

// The states of saved work-tree snapshots ({"files": {path: [..., state]}});
// false when one cannot be read.
bool collect_snapshot_hashes(const fs::path& folder, std::set<std::string>& into) {
  std::error_code error;
  // A missing snapshot folder ends the loop with an error and returns true: no snapshots means no
  // extra hashes.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->path().extension() != ".json") continue;
    const auto text = zelvo::read_whole_file(it->path());
    // One unreadable or malformed snapshot returns false, which makes prune_blobs keep every blob.
    if (!text) return false;
    auto parsed = zelvo::json::parse(*text, 8);
    if (!parsed.ok() || !parsed.value.is_object() || !parsed.value["files"].is_object()) return false;
    for (const auto& [path, row] : parsed.value["files"].items())
      if (row.is_array() && !row.empty() && row.back().is_string()) into.insert(row.back().get<std::string>());
  }
  return true;
}

std::mutex& snapshot_users_lock() {
  static std::mutex lock;
  return lock;
}

std::function<void(std::set<std::string>&)>& snapshot_users() {
  static std::function<void(std::set<std::string>&)> users;
  return users;
}

}  // namespace

void set_snapshot_blob_users(std::function<void(std::set<std::string>& used)> users) {
  std::lock_guard lock(snapshot_users_lock());
  // Replaces any earlier callback; an empty function turns the extra lookup off.
  snapshot_users() = std::move(users);
}

// The pointer points into `files` and is invalidated when that vector grows.
FileChange* Checkpoint::find(const std::string& path) {
  for (auto& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

json Checkpoint::to_json() const {
  json list = json::array();
  for (const auto& file : files) {
    json item{{"path", file.path}, {"before", optional_hash(file.before)}, {"after", optional_hash(file.after)},
              {"settled", file.settled}, {"tooLarge", file.too_large}, {"mode", file.mode}};
    if (file.after_mode) item["afterMode"] = *file.after_mode;
    list.push_back(std::move(item));
  }
  json value{{"id", id},         {"kind", kind},          {"userMessageId", user_message_id},
             {"userMessageIndex", user_message_index},    {"workDir", work_dir},
             {"createdAt", created_at}, {"files", list},  {"undoneTurns", undone_turns}};
  if (removed_transcript) value["removedTranscript"] = *removed_transcript;
  return value;
}

std::optional<Checkpoint> Checkpoint::from_json(const json& value) {
  const zelvo::json::JsonReader entry(value, "checkpoint", [](const std::string& problem) {
    std::cerr << "checkpoints: ignoring " << problem << '\n';
  });
  // Only a string id and a files array are required; every other field falls back to a default.
  if (!entry.is_object() || !entry["id"].is_string() || !entry["files"].is_array()) return std::nullopt;
  Checkpoint checkpoint;
  checkpoint.id = entry["id"].string_or("");
  checkpoint.kind = entry["kind"].string_or("turn");
  checkpoint.user_message_id = entry["userMessageId"].string_or("");
  checkpoint.user_message_index = static_cast<long>(entry["userMessageIndex"].integer_or(-1));
  checkpoint.work_dir = entry["workDir"].string_or("");
  checkpoint.created_at = entry["createdAt"].string_or("");
  checkpoint.removed_transcript = read_hash(entry["removedTranscript"]);
  if (entry["undoneTurns"].is_array()) checkpoint.undone_turns = entry["undoneTurns"].raw();
  for (const auto& item : entry["files"].items()) {
    if (!item["path"].is_string()) continue;
    FileChange file;
    file.path = item["path"].string_or("");
    file.before = read_hash(item["before"]);
    file.after = read_hash(item["after"]);
    file.settled = item["settled"].boolean_or(false);
    file.too_large = item["tooLarge"].boolean_or(false);
    // The mask keeps permission, setuid, setgid and sticky bits; a missing mode reads as 0644.
    file.mode = static_cast<std::uint32_t>(item["mode"].integer_or(0644) & 07777);
    if (item["afterMode"].present()) file.after_mode = static_cast<std::uint32_t>(item["afterMode"].integer_or(0644) & 07777);
    checkpoint.files.push_back(std::move(file));
  }
  return checkpoint;
}

CheckpointStore::CheckpointStore(fs::path agent_home) : root_(std::move(agent_home) / "checkpoints") {}

fs::path CheckpointStore::index_file(const std::string& session_id) const {
  return root_ / "sessions" / (session_id + ".json");
}

// Hash "ab…" lands in blobs/ab/ab…, spreading blobs over up to 256 folders.
fs::path CheckpointStore::blob_file(const std::string& hash) const { return root_ / "blobs" / hash.substr(0, 2) / hash; }

std::string CheckpointStore::put_blob(std::string_view bytes, bool durable) const {
  // The content's hash is its name, so equal bytes are stored once however many checkpoints use
  // them.
  const auto hash = zelvo::sha256_hex(bytes);
  const auto file = blob_file(hash);
  std::error_code error;
  if (fs::exists(file, error)) {
    // Refresh its time so a prune running now keeps it.
    fs::last_write_time(file, fs::file_time_type::clock::now(), error);
    return hash;
  }
  // Durable writes use the atomic file writer; others wait for sync().
  if (durable)
    zelvo::write_file_atomic(file, bytes, zelvo::FileAccess::owner_only);
  else
    write_blob_unflushed(file, bytes);
  return hash;
}

void CheckpointStore::sync() const {
  // syncfs flushes the whole filesystem that holds the root, not just the blobs; when the root
  // cannot be opened nothing is flushed.
  const int fd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

std::optional<std::string> CheckpointStore::blob(const std::string& hash) const {
  // The format check also turns away large-file tokens and any path pieces.
  if (!is_hash(hash)) return std::nullopt;
  auto bytes = zelvo::read_whole_file(blob_file(hash));
  // A damaged blob must never be written back over a user's file.
  if (bytes && zelvo::sha256_hex(*bytes) != hash) return std::nullopt;
  return bytes;
}

bool CheckpointStore::has_blob(const std::string& hash) const {
  std::error_code error;
  return is_hash(hash) && fs::is_regular_file(blob_file(hash), error);
}

std::vector<Checkpoint> CheckpointStore::list(const std::string& session_id) const {
  if (!is_safe_id(session_id)) return {};
  const auto file = index_file(session_id);
  // The lock keeps a concurrent update() from being seen half written.
  std::lock_guard lock(session_lock(file));
  return read_index(file);
}

void CheckpointStore::update(const std::string& session_id,
                             const std::function<void(std::vector<Checkpoint>&)>& change) const {
  if (!is_safe_id(session_id)) return;
  const auto file = index_file(session_id);
  std::lock_guard lock(session_lock(file));
  auto checkpoints = read_index(file);
  // `change` runs under the session lock, so it must not call list() or update() for the same
  // session: the mutex is not recursive.
  change(checkpoints);
  // Trims the oldest from the front; 302 checkpoints lose the first 2.
  if (checkpoints.size() > kMaxCheckpointsPerSession)
    checkpoints.erase(checkpoints.begin(),
                      checkpoints.begin() + static_cast<std::ptrdiff_t>(checkpoints.size() - kMaxCheckpointsPerSession));
  write_index(file, checkpoints);
}

void CheckpointStore::copy_session(const std::string& from, const std::string& to,
                                   const std::function<bool(const Checkpoint&)>& keep) const {
  std::vector<Checkpoint> copied;
  for (auto& checkpoint : list(from))
    if (keep(checkpoint)) copied.push_back(std::move(checkpoint));
  if (copied.empty()) return;
  // The target's list is replaced, not merged; when nothing is selected the target is left
  // untouched.
  update(to, [&](std::vector<Checkpoint>& checkpoints) { checkpoints = std::move(copied); });
}

void CheckpointStore::remove_session(const std::string& session_id) const {
  if (!is_safe_id(session_id)) return;
  const auto file = index_file(session_id);
  {
    std::lock_guard lock(session_lock(file));
    std::error_code error;
    fs::remove(file, error);
  }
  // Pruning runs after the lock is released, because prune_blobs takes every session's lock
  // through list().
  prune_blobs();
}

std::size_t CheckpointStore::prune_blobs(std::chrono::seconds grace) const {
  std::set<std::string> used;
  std::error_code error;
  for (fs::directory_iterator it(root_ / "sessions", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (it->path().extension() != ".json") continue;
    // The file name minus ".json" is the session id; list() checks it again, so odd names add
    // nothing.
    collect_hashes(list(name.substr(0, name.size() - 5)), used);
  }
  if (!collect_snapshot_hashes(root_ / "trees", used)) return 0;  // unsure what is used: keep everything
  {
    std::lock_guard lock(snapshot_users_lock());
    // The callback adds the hashes this process's snapshots hold, under the lock that guards its
    // replacement.
    if (snapshot_users()) snapshot_users()(used);
  }
  // With the default hour, a blob written ten minutes ago is newer than the cutoff and kept.
  const auto cutoff = fs::file_time_type::clock::now() - grace;
  std::size_t removed = 0;
  for (fs::recursive_directory_iterator it(root_ / "blobs", error), end; !error && it != end; it.increment(error)) {
    std::error_code inner;
    // Leftover temporary files from unflushed writes never match a used hash, so they are deleted
    // once older than the grace.
    if (!it->is_regular_file(inner) || used.count(it->path().filename().string())) continue;
    // A blob whose time cannot be read is kept.
    if (fs::last_write_time(it->path(), inner) > cutoff || inner) continue;
    if (fs::remove(it->path(), inner)) ++removed;
  }
  return removed;
}

// A 40000000-byte file modified at 5 ns gives "large:40000000:5".
std::string large_file_token(std::uintmax_t size, std::int64_t modified_ns) {
  return "large:" + std::to_string(size) + ":" + std::to_string(modified_ns);
}

bool is_large_file_token(const std::string& state) {
  if (state.rfind("large:", 0) != 0 || state.size() > 64) return false;
  const auto digits = state.substr(6);
  const auto colon = digits.find(':');
  // Exactly one colon with digits on each side: "large:12:34" passes, while "large::34",
  // "large:12:" and "large:1:2:3" fail.
  return colon != std::string::npos && colon > 0 && colon + 1 < digits.size() &&
         digits.find_first_not_of("0123456789:") == std::string::npos && digits.find(':', colon + 1) == std::string::npos;
}

namespace {

// The state of a regular file: its content (handed to `keep`, which returns
// the hash) or, past the size limit, a token of its size and time.
FileState state_of(const fs::path& path, const std::function<std::string(std::string_view)>& keep) {
  FileState state;
  struct stat info {};
  // lstat does not follow links, so a symlink, like a missing file, yields no hash.
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return state;
  state.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  if (static_cast<std::uintmax_t>(info.st_size) > CheckpointStore::kMaxFileBytes) {
    state.too_large = true;
    state.hash = large_file_token(static_cast<std::uintmax_t>(info.st_size), nanoseconds_of(info.st_mtim));
    return state;
  }
  // An unreadable file keeps its mode but gets no hash.
  if (auto bytes = zelvo::read_whole_file(path)) state.hash = keep(*bytes);
  return state;
}

}  // namespace

FileState current_state(const fs::path& path) {
  // Hashes the content without storing it, for comparing against a recorded state.
  return state_of(path, [](std::string_view bytes) { return zelvo::sha256_hex(bytes); });
}

std::optional<std::string> current_hash(const fs::path& path) { return current_state(path).hash; }

FileState capture_file(const CheckpointStore& store, const fs::path& path, bool durable) {
  return state_of(path, [&](std::string_view bytes) { return store.put_blob(bytes, durable); });
}

bool restore_file(const CheckpointStore& store, const fs::path& path, const std::optional<std::string>& hash,
                  std::uint32_t mode, std::string* error) {
  std::error_code failure;
  // No hash means the file did not exist; removing an absent file counts as success.
  if (!hash) {
    fs::remove(path, failure);
    if (failure && error) *error = failure.message();
    return !failure;
  }
  // blob() refuses large-file tokens, so they reach this branch and get their own message.
  const auto bytes = store.blob(*hash);
  if (!bytes) {
    if (error) *error = is_large_file_token(*hash) ? "the file was too large to keep" : "the saved content is missing";
    return false;
  }
  if (!zelvo::write_file_atomically(path, *bytes, error)) return false;
  // A failure to set the mode is ignored; the content is already restored.
  fs::permissions(path, static_cast<fs::perms>(mode & 07777), failure);
  return true;
}

}  // namespace vesper::checkpoints
