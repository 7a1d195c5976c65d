#include "agent/checkpoints/checkpoint_store.h"

#include <sys/stat.h>

#include <cctype>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/sha256.h"
#include "common/whole_file.h"

namespace vesper::checkpoints {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Session ids come from URLs: only plain ids name an index file.
bool is_safe_id(const std::string& id) {
  if (id.empty() || id.size() > 128) return false;
  for (unsigned char c : id)
    if (!std::isalnum(c) && c != '-' && c != '_') return false;
  return true;
}

bool is_hash(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// One lock per session index, shared by every store object of the process.
std::mutex& session_lock(const fs::path& index) {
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
  if (text && !is_hash(*text)) return std::nullopt;
  return text;
}

std::vector<Checkpoint> read_index(const fs::path& file) {
  std::vector<Checkpoint> checkpoints;
  const auto text = zelvo::read_whole_file(file);
  if (!text) return checkpoints;
  auto parsed = zelvo::json::parse(*text, zelvo::json::kStoredFileMaxDepth);
  if (!parsed.ok() || !parsed.value.is_object() || !parsed.value["turns"].is_array()) {
    std::cerr << "checkpoints: " << file.string() << " cannot be read; its checkpoints are ignored\n";
    return checkpoints;
  }
  for (const auto& entry : parsed.value["turns"])
    if (auto checkpoint = Checkpoint::from_json(entry)) checkpoints.push_back(std::move(*checkpoint));
  return checkpoints;
}

void write_index(const fs::path& file, const std::vector<Checkpoint>& checkpoints) {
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

}  // namespace

FileChange* Checkpoint::find(const std::string& path) {
  for (auto& file : files)
    if (file.path == path) return &file;
  return nullptr;
}

json Checkpoint::to_json() const {
  json list = json::array();
  for (const auto& file : files) {
    list.push_back({{"path", file.path}, {"before", optional_hash(file.before)}, {"after", optional_hash(file.after)},
                    {"settled", file.settled}, {"tooLarge", file.too_large}, {"mode", file.mode}});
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
    file.mode = static_cast<std::uint32_t>(item["mode"].integer_or(0644) & 07777);
    checkpoint.files.push_back(std::move(file));
  }
  return checkpoint;
}

CheckpointStore::CheckpointStore(fs::path agent_home) : root_(std::move(agent_home) / "checkpoints") {}

fs::path CheckpointStore::index_file(const std::string& session_id) const {
  return root_ / "sessions" / (session_id + ".json");
}

fs::path CheckpointStore::blob_file(const std::string& hash) const { return root_ / "blobs" / hash.substr(0, 2) / hash; }

std::string CheckpointStore::put_blob(std::string_view bytes) const {
  const auto hash = zelvo::sha256_hex(bytes);
  const auto file = blob_file(hash);
  std::error_code error;
  if (fs::exists(file, error)) {
    // Refresh its time so a prune running now keeps it.
    fs::last_write_time(file, fs::file_time_type::clock::now(), error);
    return hash;
  }
  zelvo::write_file_atomic(file, bytes, zelvo::FileAccess::owner_only);
  return hash;
}

std::optional<std::string> CheckpointStore::blob(const std::string& hash) const {
  if (!is_hash(hash)) return std::nullopt;
  auto bytes = zelvo::read_whole_file(blob_file(hash));
  // A damaged blob must never be written back over a user's file.
  if (bytes && zelvo::sha256_hex(*bytes) != hash) return std::nullopt;
  return bytes;
}

std::vector<Checkpoint> CheckpointStore::list(const std::string& session_id) const {
  if (!is_safe_id(session_id)) return {};
  const auto file = index_file(session_id);
  std::lock_guard lock(session_lock(file));
  return read_index(file);
}

void CheckpointStore::update(const std::string& session_id,
                             const std::function<void(std::vector<Checkpoint>&)>& change) const {
  if (!is_safe_id(session_id)) return;
  const auto file = index_file(session_id);
  std::lock_guard lock(session_lock(file));
  auto checkpoints = read_index(file);
  change(checkpoints);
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
  prune_blobs();
}

std::size_t CheckpointStore::prune_blobs(std::chrono::seconds grace) const {
  std::set<std::string> used;
  std::error_code error;
  for (fs::directory_iterator it(root_ / "sessions", error), end; !error && it != end; it.increment(error)) {
    const auto name = it->path().filename().string();
    if (it->path().extension() != ".json") continue;
    collect_hashes(list(name.substr(0, name.size() - 5)), used);
  }
  const auto cutoff = fs::file_time_type::clock::now() - grace;
  std::size_t removed = 0;
  for (fs::recursive_directory_iterator it(root_ / "blobs", error), end; !error && it != end; it.increment(error)) {
    std::error_code inner;
    if (!it->is_regular_file(inner) || used.count(it->path().filename().string())) continue;
    if (fs::last_write_time(it->path(), inner) > cutoff || inner) continue;
    if (fs::remove(it->path(), inner)) ++removed;
  }
  return removed;
}

std::optional<std::string> current_hash(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  auto bytes = zelvo::read_whole_file(path);
  if (!bytes) return std::nullopt;
  return zelvo::sha256_hex(*bytes);
}

FileState capture_file(const CheckpointStore& store, const fs::path& path) {
  FileState state;
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return state;
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) state.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
  if (fs::file_size(path, error) > CheckpointStore::kMaxFileBytes) {
    state.too_large = true;
    return state;
  }
  if (auto bytes = zelvo::read_whole_file(path)) state.hash = store.put_blob(*bytes);
  return state;
}

bool restore_file(const CheckpointStore& store, const fs::path& path, const std::optional<std::string>& hash,
                  std::uint32_t mode, std::string* error) {
  std::error_code failure;
  if (!hash) {
    fs::remove(path, failure);
    if (failure && error) *error = failure.message();
    return !failure;
  }
  const auto bytes = store.blob(*hash);
  if (!bytes) {
    if (error) *error = "the saved content is missing";
    return false;
  }
  if (!zelvo::write_file_atomically(path, *bytes, error)) return false;
  fs::permissions(path, static_cast<fs::perms>(mode & 07777), failure);
  return true;
}

}  // namespace vesper::checkpoints
