#include "shell/terminal/json_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace zelvo::terminal {

nlohmann::json read_json_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return nlohmann::json::value_t::discarded;
  std::stringstream content;
  content << in.rdbuf();
  if (in.bad()) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(content.str(), nullptr, false);
}

void replace_file_contents(const std::filesystem::path& file, const std::string& content) {
  static std::atomic<unsigned> counter{0};
  std::filesystem::path temporary = file;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);

  auto fail = [&temporary](int error) {
    ::unlink(temporary.c_str());
    throw std::system_error(error, std::generic_category());
  };
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::system_error(errno, std::generic_category());
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int error = errno;
      ::close(fd);
      fail(error);
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  // Flushed before the rename so a crash cannot leave an empty file in place.
  int sync_error = ::fsync(fd) < 0 ? errno : 0;
  int close_error = ::close(fd) < 0 ? errno : 0;
  if (sync_error != 0 || close_error != 0) fail(sync_error != 0 ? sync_error : close_error);
  if (::rename(temporary.c_str(), file.c_str()) < 0) fail(errno);
}

}  // namespace zelvo::terminal
