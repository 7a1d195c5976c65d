/*
 * Replaces a file by writing to "<path>.tmp-<pid>" beside it, looping past partial writes and
 * EINTR, then fsyncing, closing and renaming over the target. Each failure after the open removes
 * the temporary and reports the errno text.
 */
#include "shell/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zelvo {

bool write_file_atomically(const std::filesystem::path& path, const std::string& bytes, std::string* error) {
  auto fail = [&](int code) {
    if (error) *error = std::strerror(code);
    return false;
  };
  std::filesystem::path temporary = path;
  // The pid suffix keeps two processes apart, but writers of one path within a process share the
  // temporary.
  temporary += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  std::size_t written = 0;
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return fail(code);
    }
    written += static_cast<std::size_t>(n);
  }
  // An fsync error takes precedence over a later close error.
  int code = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code != 0) {
    ::unlink(temporary.c_str());
    return fail(code);
  }
  // Renaming within the same folder replaces the target in one step under POSIX.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    code = errno;
    ::unlink(temporary.c_str());
    return fail(code);
  }
  return true;
}

}  // namespace zelvo
