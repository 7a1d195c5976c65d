/*
 * Appends log lines to a file, first moving the file to a single .1 copy when the line would take
 * it past the size cap.
 */
#include "common/rotating_log.h"

#include <fcntl.h>
#include <unistd.h>

namespace zelvo {

namespace fs = std::filesystem;

RotatingLog::RotatingLog(fs::path directory, std::string name, std::size_t max_bytes)
    : directory_(std::move(directory)),
      file_(directory_ / name),
      previous_(directory_ / (name + ".1")),
      max_bytes_(max_bytes) {}

void RotatingLog::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::error_code ec;
  // For example, with a 1,048,576-byte cap, a 1,048,500-byte file plus a 100-byte line triggers a
  // rename over the .1 file. A missing file sets ec and skips rotation, and errors are ignored
  // throughout.
  if (const auto size = fs::file_size(file_, ec); !ec && size + line.size() > max_bytes_) fs::rename(file_, previous_, ec);
  fs::create_directories(directory_, ec);
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (!line.empty()) {
    // write may accept only part of the line, so the loop advances past what was written and stops
    // on an error or a zero-byte write.
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written <= 0) break;
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  ::close(fd);
}

}  // namespace zelvo
