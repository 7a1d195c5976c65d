/*
 * Appends transcript records as single JSON lines and reads them back as the merged message list.
 * append opens the file on each call under the writer's mutex. On its first successful open it
 * adds a newline after a torn last line, so the new record starts its own line. Reading keeps only
 * lines that parse to objects. Loading then drops what lies before a clear, skips non-message
 * records, and joins each line that storage::continues_message accepts onto the previous message's
 * block list.
 */
#include "transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include "common/json_reader.h"
#include "conversation_hub.h"
#include "history.h"
#include "storage/transcript_tally.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// Loops because write may write fewer bytes than asked. An interrupted call is retried; any other
// failure returns false, and part of the bytes may already be written.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// An empty or unreadable file counts as ending cleanly; only a last byte that is read and is not
// '\n' asks for a separator.
bool ends_with_newline(int fd) {
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size <= 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, size - 1) != 1 || last == '\n';
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

json as_block_list(const json& content) {
  if (content.is_array()) return content;
  return json::array({json{{"type", "text"}, {"text", content.is_string() ? content : json("")}}});
}

}  // namespace

TranscriptWriter::TranscriptWriter(std::filesystem::path path) : path_(std::move(path)) {}

bool TranscriptWriter::append(const json& record) {
  // The replace handler turns invalid UTF-8 into replacement characters instead of throwing, and
  // newlines inside strings are escaped, so a record stays on one line.
  const auto line = record.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard lock(mutex_);
  std::error_code error;
  if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), error);
  FileDescriptor file(::open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (file.get() < 0) return false;
  // The tail is checked once per writer, on the first append whose open and check succeed.
  if (!checked_tail_) {
    if (!ends_with_newline(file.get()) && !write_all(file.get(), "\n")) return false;
    checked_tail_ = true;
  }
  return write_all(file.get(), line);
}

std::vector<json> read_transcript_records(const std::filesystem::path& path) {
  std::vector<json> records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto parsed = zelvo::json::parse(line, zelvo::json::kStoredFileMaxDepth);
    if (parsed.ok() && parsed.value.is_object()) records.push_back(std::move(parsed.value));
  }
  return records;
}

json load_transcript_messages(const std::filesystem::path& transcript_path) {
  json messages = json::array();
  // What "/clear" put behind it stays stored but is no longer the conversation.
  for (auto& record : records_since_clear(read_transcript_records(transcript_path))) {
    if (!storage::is_message_record(record)) continue;
    if (!messages.empty()) {
      auto& last = messages.back();
      if (storage::continues_message(last, record)) {
        // as_block_list wraps plain text as one text block, so a string message followed by a
        // block line joins as two blocks.
        auto blocks = as_block_list(last["content"]);
        for (auto& block : as_block_list(record["content"])) blocks.push_back(std::move(block));
        last["content"] = std::move(blocks);
        continue;
      }
    }
    messages.push_back(std::move(record));
  }
  return messages;
}

}  // namespace vesper::agent
