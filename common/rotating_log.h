#pragma once
// A log file kept under a size cap: lines are appended to `<directory>/<name>`;
// past the cap the file becomes `<name>.1` (replacing the previous one), so the
// two together stay under twice the cap.
//
// The file is opened for each line, so clearing the folder (or a user deleting
// the file) simply starts a new one, and a folder that cannot be written never
// stops the program that logs.
//
// Threading: any thread; lines from different threads are not interleaved.

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace zelvo {

class RotatingLog {
 public:
  static constexpr std::size_t kDefaultMaxBytes = 1024 * 1024;

  RotatingLog(std::filesystem::path directory, std::string name, std::size_t max_bytes = kDefaultMaxBytes);

  // Appends `line` as given (the caller ends it with a newline).
  void append(std::string_view line);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path directory_;
  std::filesystem::path file_;
  std::filesystem::path previous_;
  std::size_t max_bytes_;
  std::mutex mutex_;
};

}  // namespace zelvo
