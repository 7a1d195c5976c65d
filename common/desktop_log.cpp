/*
 * Each line goes to standard error first, then to the rotating file if one is set. The shared
 * pointer is copied under the mutex and appended to outside it, so keep_log_in can swap files at
 * any time while a replaced file stays alive until in-flight appends finish.
 */
#include "common/desktop_log.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "common/rotating_log.h"
#include "common/time_format.h"

namespace zelvo {
namespace {

std::mutex file_mutex;
std::shared_ptr<RotatingLog> kept_file;  // guarded by file_mutex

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
  if (file) file->append(iso8601_now() + " " + line);
}

void keep_log_in(const std::filesystem::path& diagnostics_dir) {
  auto file = std::make_shared<RotatingLog>(diagnostics_dir, kShellLogName);
  std::lock_guard lock(file_mutex);
  kept_file = std::move(file);
}

}  // namespace zelvo
