/*
 * Writes whole files through a uniquely named temporary file in the target folder, and reads files
 * and JSON back, returning nullopt instead of failing.
 */
#include "storage/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "util/random.h"

namespace vesper::storage {

namespace fs = std::filesystem;

void write_file_atomic(const fs::path& file, std::string_view data) {
  std::error_code ec;
  // Errors here are ignored; a missing folder then shows up as the open failure below.
  if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
  // A hidden name with a random token, opened with O_EXCL, so two writers never share a temporary
  // file. Keeping it in the same folder lets rename replace the target in one step.
  const fs::path temp = file.parent_path() / ("." + file.filename().string() + "." + util::random_token(6) + ".tmp");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("create " + temp.string() + ": " + std::strerror(errno));
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0) {
      // An interrupted write is retried; any other error removes the temporary file and throws.
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      throw std::runtime_error("write " + temp.string() + ": " + std::strerror(error));
    }
    written += std::size_t(n);
  }
  // fsync runs before rename, so the data is on disk before it appears under the final name.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("flush " + temp.string() + ": " + std::strerror(error));
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw std::runtime_error("replace " + file.string() + ": " + std::strerror(error));
  }
}

void write_json_atomic(const fs::path& file, const nlohmann::json& value) {
  // Invalid UTF-8 in strings is replaced instead of making dump throw.
  write_file_atomic(file, value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream data;
  data << in.rdbuf();
  return data.str();
}

std::optional<nlohmann::json> read_json(const fs::path& file) {
  auto text = read_file(file);
  if (!text) return std::nullopt;
  // Parsing without exceptions yields a discarded value on bad input.
  nlohmann::json parsed = nlohmann::json::parse(*text, nullptr, false);
  if (parsed.is_discarded()) {
    std::cerr << "ignoring unreadable JSON file " << file << '\n';
    return std::nullopt;
  }
  return parsed;
}

}  // namespace vesper::storage
