/*
 * Replaces files whole by writing the bytes into a uniquely named hidden temporary beside the
 * target, syncing and closing it, then renaming it over the target. Any failing step unlinks the
 * temporary and throws a system_error naming the step and path; write_file_atomically turns that
 * into false and a message. Each temporary name carries its writer's process id before a dash,
 * which writer_of parses and still_running probes, so remove_write_leftovers deletes only
 * temporaries whose writer is gone. dump_for_storage picks indented or compact JSON by the value's
 * nesting depth.
 */
#include "common/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <random>
#include <system_error>

#include "common/json_reader.h"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// Every temporary name ends in this; is_write_leftover and writer_of both rely on it.
constexpr std::string_view kLeftoverSuffix = ".tmp";
// Beyond this depth indentation would dominate the file's size.
constexpr std::size_t kMaxIndentedDepth = 16;

// Process id, a dash, then a per-process random seed mixed with a call counter, so writers in one
// process or in different processes get distinct names. writer_of later reads the id back from
// before the dash.
std::string unique_suffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return std::to_string(::getpid()) + "-" + std::to_string(seed ^ (counter++ * 2654435761u));
}

[[noreturn]] void fail(int error, const std::string& step, const fs::path& file) {
  throw std::system_error(error, std::generic_category(), step + " " + file.string());
}

// The writer's process id in a leftover's name; 0 when it has none.
pid_t writer_of(const std::string& name) {
  // For ".x.json.1234-5.tmp", end points at ".tmp", the last dot before it starts "1234-5", and
  // the digits up to the dash parse as 1234. A name without a dash, or with non-digits there,
  // gives 0.
  const auto end = name.size() - kLeftoverSuffix.size();
  const auto start = name.rfind('.', end - 1) + 1;
  const auto dash = name.find('-', start);
  if (dash == std::string::npos || dash > end) return 0;
  pid_t pid = 0;
  auto [ptr, ec] = std::from_chars(name.data() + start, name.data() + dash, pid);
  return ec == std::errc() && ptr == name.data() + dash ? pid : 0;
}

// Signal 0 only probes; EPERM means the process exists under another user. Zero and this process's
// own id count as not running.
bool still_running(pid_t pid) { return pid > 0 && pid != ::getpid() && (::kill(pid, 0) == 0 || errno == EPERM); }

}  // namespace

void write_file_atomic(const fs::path& file, std::string_view bytes, FileAccess access) {
  std::error_code ec;
  // Errors are ignored here; a missing folder then shows up as the create step failing.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // Kept in the target's folder so the rename stays within one file system.
  const fs::path temporary = file.parent_path() / ("." + file.filename().string() + "." + unique_suffix() + ".tmp");
  const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
  // O_EXCL refuses to open a file that already exists instead of writing into it; the umask can
  // reduce the mode further.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) fail(errno, "create", temporary);
  // Removes the temporary before throwing, so a failure leaves only the untouched target.
  auto abandon = [&](int error, const std::string& step) {
    ::unlink(temporary.c_str());
    fail(error, step, temporary);
  };
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    // An interrupted write is retried; a short write advances the offset and the loop continues.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      abandon(error, "write");
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushed before the rename so a crash cannot leave an empty file in place.
  const int sync_error = ::fsync(fd) == 0 ? 0 : errno;
  // close always runs, even after a failed sync, so the descriptor is released; the sync error
  // takes precedence in the report.
  const int close_error = ::close(fd) == 0 ? 0 : errno;
  if (sync_error != 0 || close_error != 0) abandon(sync_error != 0 ? sync_error : close_error, "flush");
  if (::rename(temporary.c_str(), file.c_str()) != 0) abandon(errno, "replace " + file.string() + " with");
}

// Only system_error is caught; any other exception still propagates.
bool write_file_atomically(const fs::path& file, std::string_view bytes, std::string* error, FileAccess access) {
  try {
    write_file_atomic(file, bytes, access);
    return true;
  } catch (const std::system_error& failure) {
    if (error) *error = failure.what();
    return false;
  }
}

std::string dump_for_storage(const nlohmann::json& value) {
  // The compact form is dumped first because its brackets decide the format; invalid UTF-8 becomes
  // U+FFFD instead of throwing.
  std::string compact = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Deeper than 16 levels stays compact: 200 nested arrays give 402 bytes instead of indentation
  // that grows with every level.
  if (!json::nesting_within(compact, kMaxIndentedDepth)) return compact + "\n";
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

bool is_write_leftover(const std::string& name) {
  // Requires at least eight characters, a leading dot and the .tmp ending.
  if (name.size() < 2 + kLeftoverSuffix.size() + 2 || name.front() != '.') return false;
  if (name.compare(name.size() - kLeftoverSuffix.size(), kLeftoverSuffix.size(), kLeftoverSuffix) != 0) return false;
  // Requires a dot after the first character with at least one character between it and ".tmp". In
  // ".keep.tmp" that dot sits right at the suffix, so the name is rejected.
  const auto inner = name.find('.', 1);
  return inner != std::string::npos && inner + 1 < name.size() - kLeftoverSuffix.size();
}

std::vector<fs::path> remove_write_leftovers(const fs::path& folder) {
  std::vector<fs::path> removed;
  std::error_code ec;
  // Iteration stops at the first directory error and returns what was removed so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Folders, other names and temporaries of live writers are left alone.
    if (!is_write_leftover(name) || !it->is_regular_file(ec) || still_running(writer_of(name))) continue;
    std::error_code remove_error;
    // A file that cannot be removed is skipped and not listed.
    if (fs::remove(it->path(), remove_error)) removed.push_back(it->path());
  }
  return removed;
}

}  // namespace zelvo
