/*
 * Reads a whole file into a string with raw read() calls, retrying on EINTR; an open or read
 * failure gives nullopt, while an empty file gives an empty string.
 */
#include "shell/platform/proc_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelvo::platform {

std::optional<std::string> read_proc_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count > 0) {
      text.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return text;
}

}  // namespace zelvo::platform
