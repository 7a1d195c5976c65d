#pragma once
// The server's own output kept on disk for diagnostics bundles: everything
// written to std::cout and std::cerr still goes to the console (the shell
// echoes it), and each line is also appended to "server.log" in the
// diagnostics folder. Past its cap the file becomes "server.log.1" (replacing
// the previous one), so the two together stay under twice the cap.
//
// The file is opened for each line, so clearing the diagnostics folder (or a
// user deleting the file) simply starts a new one.
//
// Threading: any thread; lines from different threads are not interleaved
// byte by byte.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>

#include "common/rotating_log.h"

namespace vesper::diagnostics {

inline constexpr const char* kServerLogName = "server.log";

class ServerLog {
 public:
  static constexpr std::size_t kDefaultMaxBytes = zelvo::RotatingLog::kDefaultMaxBytes;

  // Starts copying std::cout and std::cerr into `directory`/server.log.
  ServerLog(const std::filesystem::path& directory, std::size_t max_bytes = kDefaultMaxBytes);
  // Restores the streams' own buffers.
  ~ServerLog();
  ServerLog(const ServerLog&) = delete;
  ServerLog& operator=(const ServerLog&) = delete;

 private:
  class Tee;
  std::shared_ptr<zelvo::RotatingLog> sink_;
  std::unique_ptr<Tee> out_;
  std::unique_ptr<Tee> err_;
  std::streambuf* saved_out_ = nullptr;
  std::streambuf* saved_err_ = nullptr;
};

}  // namespace vesper::diagnostics
