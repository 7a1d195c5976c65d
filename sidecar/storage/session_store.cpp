/*
 * Keeps the session index: an in-memory list of SessionRecord, saved whole to sessions.json in the
 * agent home, plus one JSONL transcript per session under projects/<key>/<id>.jsonl. The
 * constructor loads the index, or rebuilds it from the transcripts when load_stored_json yields
 * nothing, and counts messages appended since the last save. Each public method takes the mutex.
 * Methods that change a record save the whole index and restore the in-memory list if the save
 * throws. Message counts grow incrementally, with counted_bytes marking how far into the
 * transcript the tally has read.
 */
#include "storage/session_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <iostream>

#include "storage/stored_json.h"
#include "common/json_reader.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::storage {

namespace fs = std::filesystem;
using nlohmann::json;

std::string project_key_for(const std::string& work_dir) {
  std::string key;
  // Each byte that isalnum rejects becomes '-', so "/home/a b" gives "-home-a-b", and folders such
  // as "/a.b" and "/a_b" share one key.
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
                {"worktree", worktree},
                {"messageCount", tally.count},
                {"lastMessage", tally.last},
                {"countedBytes", counted_bytes}};
  // Written as null when absent, so the saved entry always has the key.
  value["zelvoProjectKey"] = zelvo_project_key ? json(*zelvo_project_key) : json(nullptr);
  return value;
}

SessionRecord SessionRecord::from_json(const zelvo::json::JsonReader& stored) {
  SessionRecord record;
  record.id = stored["id"].string();
  // An empty id throws JsonReadError; load_index reports such an entry and skips it, and
  // record_from_transcript ignores it.
  if (record.id.empty()) throw zelvo::json::JsonReadError(stored["id"].path(), stored["id"].path() + " is empty");
  record.title = stored["title"].string_or("");
  record.created_at = stored["createdAt"].string_or("");
  // A missing modifiedAt or projectRoot falls back to the field read just before it, so the order
  // of these reads matters.
  record.modified_at = stored["modifiedAt"].string_or(record.created_at);
  record.work_dir = stored["workDir"].string_or("");
  record.project_root = stored["projectRoot"].string_or(record.work_dir);
  record.transcript_path = stored["transcriptPath"].string_or("");
  record.zelvo_project_key = stored["zelvoProjectKey"].optional_string();
  if (stored["worktree"].present()) {
    json worktree = stored["worktree"].object_or_empty();
    // An empty worktree object leaves the record's default in place.
    if (!worktree.empty()) record.worktree = std::move(worktree);
  }
  record.tally.count = static_cast<std::size_t>(stored["messageCount"].integer_or(0, 0));
  record.counted_bytes = static_cast<std::uint64_t>(stored["countedBytes"].integer_or(0, 0));
  if (stored["lastMessage"].present()) record.tally.last = stored["lastMessage"].object_or_empty();
  // A count without the bytes it covers cannot be continued: count afresh.
  if (record.counted_bytes == 0) record.tally = {};
  return record;
}

namespace {

// Counts the messages appended since the record was last counted. A
// transcript that shrank (rewritten or replaced) is counted from the start.
void count_new_messages(SessionRecord& record) {
  std::ifstream in(record.transcript_path, std::ios::binary);
  if (!in) return;
  in.seekg(0, std::ios::end);
  // tellg gives -1 on failure; the clamp turns that into a size of 0.
  const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in.tellg()));
  if (size < record.counted_bytes) {
    record.tally = {};
    record.counted_bytes = 0;
  }
  // Nothing has been added since the last count, so the transcript is not read.
  if (size == record.counted_bytes) return;
  in.seekg(static_cast<std::streamoff>(record.counted_bytes));
  std::string line;
  while (std::getline(in, line)) {
    // eof after a successful getline means the text ran to the end without a newline;
    // counted_bytes stops before that text, so the next call starts there.
    if (in.eof()) break;  // an unfinished last line is counted once it is complete
    // The extra one is the newline. Lines that fail to parse still advance the count, so they are
    // skipped for good. For example, counted_bytes 100 plus two new 30-byte lines (newline
    // included) ends at 160.
    record.counted_bytes += line.size() + 1;
    auto parsed = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    if (parsed.ok()) record.tally.add(parsed.value);
  }
}

std::string modified_time_of(const fs::path& file) {
  std::error_code ec;
  const auto written = fs::last_write_time(file, ec);
  // When the file's time cannot be read, the current time stands in.
  if (ec) return util::iso8601_now();
  return util::iso8601(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(written)));
}

// A stand-in title for a session found without its index entry: the start of
// its first user message.
std::string first_words(const std::string& text) {
  std::string title;
  std::size_t code_points = 0;
  for (unsigned char c : text) {
    // Runs of whitespace collapse to one space, and leading whitespace is dropped.
    if (std::isspace(c)) {
      if (!title.empty() && title.back() != ' ') title.push_back(' ');
      continue;
    }
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so only lead bytes are counted and
    // the loop stops before the 51st character; for example, "  Fix   the", a newline, then "bug "
    // gives "Fix the bug".
    if ((c & 0xC0) != 0x80 && ++code_points > 50) break;
    title.push_back(char(c));
  }
  while (!title.empty() && title.back() == ' ') title.pop_back();
  return title;
}

// The record a transcript describes: its "session" line when it has one,
// else what the file itself shows. Empty id when it is no session's.
SessionRecord record_from_transcript(const fs::path& transcript, const StoredFileReports& reports) {
  SessionRecord record;
  std::ifstream in(transcript, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (in.eof()) break;
    // Counts only complete lines, as count_new_messages does, so a later count can continue from
    // this byte offset.
    record.counted_bytes += line.size() + 1;
    auto parsed = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    if (!parsed.ok() || !parsed.value.is_object()) continue;
    const auto entry = reports.reader(parsed.value, transcript);
    const std::string type = entry["type"].string_or("");
    // Only the first usable session line is taken. from_json would reset the tally and byte count
    // gathered so far, so they are saved first and put back.
    if (type == "session" && record.id.empty()) {
      try {
        MessageTally tally = record.tally;
        const auto bytes = record.counted_bytes;
        record = SessionRecord::from_json(entry);
        record.tally = tally;
        record.counted_bytes = bytes;
      } catch (const zelvo::json::JsonReadError&) {
      }
    }
    // When no session line supplies them, created_at comes from the first line with a timestamp
    // and the title from the first user message.
    if (record.created_at.empty()) record.created_at = entry["timestamp"].string_or("");
    if (type == "user" && record.title.empty()) record.title = first_words(entry["content"].string_or(""));
    record.tally.add(parsed.value);
  }
  // A transcript with no usable session line takes its file name as the id.
  if (record.id.empty()) record.id = transcript.stem().string();
  record.transcript_path = transcript;
  record.modified_at = modified_time_of(transcript);
  if (record.created_at.empty()) record.created_at = record.modified_at;
  if (record.project_root.empty()) record.project_root = record.work_dir;
  return record;
}

// Opens the transcript with the session's own record, which is all a rebuild
// of a lost index needs. Not a message: transcript readers skip the line.
void start_transcript(SessionRecord& record) {
  json line = record.to_json();
  // The tally, byte count and path are worked out again from the file itself, so only the
  // session's own fields go into the first line.
  for (const char* bookkeeping : {"messageCount", "lastMessage", "countedBytes", "transcriptPath"}) line.erase(bookkeeping);
  line["type"] = "session";
  // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing.
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::error_code ec;
  fs::create_directories(record.transcript_path.parent_path(), ec);
  // Private like the messages that follow; never touches an existing file.
  const int fd = ::open(record.transcript_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // O_EXCL makes the open fail when the file already exists, leaving counted_bytes as it was.
  if (fd < 0) return;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (written) {
    // The session line's bytes count as already read, so later tallies start after it.
    record.counted_bytes = text.size();
  } else {
    std::cerr << "could not start the transcript " << record.transcript_path.string() << '\n';
  }
}

}  // namespace

SessionStore::SessionStore(fs::path agent_home, const StoredFileReports& reports)
    : home_(std::move(agent_home)), index_file_(home_ / "sessions.json"), reports_(reports) {
  // Runs without the mutex, since nothing else can reach the store before construction ends.
  load_index();
}

void SessionStore::load_index() {
  auto stored = load_stored_json(index_file_, reports_);
  // No value from load_stored_json leads to a rebuild from the transcripts instead.
  if (!stored.value) {
    rebuild_from_transcripts();
    return;
  }
  const auto index = reports_.reader(*stored.value, index_file_);
  for (const auto& entry : index["sessions"].items_or_none()) {
    try {
      SessionRecord record = SessionRecord::from_json(entry);
      // Entries saved without a path get the default one for their work folder and id.
      if (record.transcript_path.empty()) record.transcript_path = transcript_path_for(record.work_dir, record.id);
      // Messages appended after the index was last saved (a crash in between).
      count_new_messages(record);
      records_.push_back(std::move(record));
    } catch (const zelvo::json::JsonReadError& error) {
      reports_.field_problems()(std::string(error.what()) + "; skipping that session entry");
    }
  }
}

void SessionStore::rebuild_from_transcripts() {
  std::error_code ec;
  // An unreadable folder ends its loop quietly through the error codes instead of throwing.
  for (fs::directory_iterator project(home_ / "projects", ec), end; !ec && project != end; project.increment(ec)) {
    std::error_code inner;
    for (fs::directory_iterator file(project->path(), inner); !inner && file != end; file.increment(inner)) {
      if (file->path().extension() != ".jsonl") continue;
      SessionRecord record = record_from_transcript(file->path(), reports_);
      // When two transcripts claim the same id, the first one found is kept.
      const bool known = std::any_of(records_.begin(), records_.end(), [&](const auto& r) { return r.id == record.id; });
      if (!known) records_.push_back(std::move(record));
    }
  }
  if (records_.empty()) return;
  std::cerr << "rebuilt the session index from " << records_.size() << " transcripts\n";
  try {
    // A failed save is only logged, so construction still succeeds with the rebuilt list in
    // memory.
    save_locked();
  } catch (const std::exception& error) {
    std::cerr << "could not save the rebuilt session index: " << error.what() << '\n';
  }
}

fs::path SessionStore::transcript_path_for(const std::string& work_dir, const std::string& id) const {
  return home_ / "projects" / project_key_for(work_dir) / (id + ".jsonl");
}

// Callers hold mutex_, except during construction.
void SessionStore::save_locked() const {
  json list = json::array();
  for (const SessionRecord& record : records_) list.push_back(record.to_json());
  save_stored_json(index_file_, json{{"sessions", list}});
}

SessionRecord SessionStore::create(SessionRecord record) {
  if (record.id.empty()) record.id = util::random_uuid();
  const std::string now = util::iso8601_now();
  if (record.created_at.empty()) record.created_at = now;
  if (record.modified_at.empty()) record.modified_at = record.created_at;
  if (record.project_root.empty()) record.project_root = record.work_dir;
  if (record.transcript_path.empty()) record.transcript_path = transcript_path_for(record.work_dir, record.id);
  // The transcript is started before the lock is taken, so creating the file does not hold up
  // other callers.
  start_transcript(record);
  std::lock_guard lock(mutex_);
  records_.push_back(record);
  try {
    save_locked();
  } catch (...) {
    // The push is undone when the save throws, so the list in memory matches the index on disk.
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
      // A project filter matches the work folder, the project root or the zelvo project key.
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
  // The sort puts the newest first and is stable, so equal times keep index order. An offset past
  // the end gives nothing, and a limit of 0 means no limit; for example, 10 matches with offset 8
  // and limit 5 give the last 2 records.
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
    // The snapshot lets a failed save restore the record exactly.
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
    const SessionRecord before = record;
    record.modified_at = util::iso8601_now();
    // touch also picks up messages appended to the transcript, so the stored count stays current.
    count_new_messages(record);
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

bool SessionStore::remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(records_.begin(), records_.end(), [&](const SessionRecord& r) { return r.id == id; });
  if (it == records_.end()) return false;
  const SessionRecord removed = *it;
  records_.erase(it);
  try {
    save_locked();
  } catch (...) {
    // The restored record goes back at the end of the list; list sorts by time, so its results are
    // unaffected.
    records_.push_back(removed);
    throw;
  }
  std::error_code ec;
  // The transcript is deleted only after the index no longer lists it, and a failed delete is
  // ignored.
  fs::remove(removed.transcript_path, ec);
  return true;
}

json SessionStore::summary(const SessionRecord& record) const {
  std::error_code ec;
  // Checked on disk at each call, so a folder deleted since shows as missing.
  const bool exists = !record.work_dir.empty() && fs::is_directory(record.work_dir, ec);
  // projectPath falls back to the work folder, and workDir and projectRoot are null when empty.
  json value = {{"id", record.id},
                {"title", record.title},
                {"createdAt", record.created_at},
                {"modifiedAt", record.modified_at},
                {"messageCount", record.tally.count},
                {"projectPath", record.project_root.empty() ? record.work_dir : record.project_root},
                {"workDir", record.work_dir.empty() ? json(nullptr) : json(record.work_dir)},
                {"projectRoot", record.project_root.empty() ? json(nullptr) : json(record.project_root)},
                {"workDirExists", exists}};
  value["zelvoProjectKey"] = record.zelvo_project_key ? json(*record.zelvo_project_key) : json(nullptr);
  return value;
}

}  // namespace vesper::storage
