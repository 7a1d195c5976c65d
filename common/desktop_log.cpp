#include "common/desktop_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "common/rotating_log.h"

namespace zelvo {
namespace {

std::mutex file_mutex;
std::shared_ptr<RotatingLog> kept_file;  // guarded by file_mutex

// "2026-12-14T10:42:07.125Z": when a line was written, in UTC.
std::string utc_timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis));
  return text;
}

}  // namespace

void log_line(const std::string& message) {
  const std::string line = "[desktop] " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::shared_ptr<RotatingLog> file;
  {
    std::lock_guard lock(file_mutex);
    file = kept_file;
  }
  if (file) file->append(utc_timestamp() + " " + line);
}

void keep_log_in(const std::filesystem::path& diagnostics_dir) {
  auto file = std::make_shared<RotatingLog>(diagnostics_dir, kShellLogName);
  std::lock_guard lock(file_mutex);
  kept_file = std::move(file);
}

}  // namespace zelvo
