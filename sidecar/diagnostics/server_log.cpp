#include "diagnostics/server_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <mutex>
#include <string>

namespace vesper::diagnostics {

namespace fs = std::filesystem;

// Appends whole lines to the log file, rotating it past its cap.
class ServerLog::Sink {
 public:
  Sink(fs::path directory, std::size_t max_bytes)
      : directory_(std::move(directory)), file_(directory_ / kServerLogName), max_bytes_(max_bytes) {}

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    if (const auto size = fs::file_size(file_, ec); !ec && size + line.size() > max_bytes_) {
      fs::rename(file_, directory_ / (std::string(kServerLogName) + ".1"), ec);
    }
    fs::create_directories(directory_, ec);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;  // logging must never stop the server
    const char* data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
      const ssize_t written = ::write(fd, data, left);
      if (written <= 0) break;
      data += written;
      left -= static_cast<std::size_t>(written);
    }
    ::close(fd);
  }

 private:
  fs::path directory_;
  fs::path file_;
  std::size_t max_bytes_;
  std::mutex mutex_;
};

// A stream buffer that passes everything to the console buffer at once and
// collects it into lines for the file.
class ServerLog::Tee : public std::streambuf {
 public:
  Tee(std::streambuf* console, std::shared_ptr<Sink> sink) : console_(console), sink_(std::move(sink)) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

  std::streamsize xsputn(const char* data, std::streamsize count) override {
    std::lock_guard lock(mutex_);
    console_->sputn(data, count);
    for (std::streamsize i = 0; i < count; ++i) {
      pending_ += data[i];
      if (data[i] == '\n') {
        sink_->write_line(pending_);
        pending_.clear();
      }
    }
    return count;
  }

  int sync() override {
    std::lock_guard lock(mutex_);
    return console_->pubsync();
  }

 private:
  std::streambuf* console_;
  std::shared_ptr<Sink> sink_;
  std::mutex mutex_;
  std::string pending_;
};

ServerLog::ServerLog(const fs::path& directory, std::size_t max_bytes)
    : sink_(std::make_shared<Sink>(directory, max_bytes)),
      out_(std::make_unique<Tee>(std::cout.rdbuf(), sink_)),
      err_(std::make_unique<Tee>(std::cerr.rdbuf(), sink_)) {
  saved_out_ = std::cout.rdbuf(out_.get());
  saved_err_ = std::cerr.rdbuf(err_.get());
}

ServerLog::~ServerLog() {
  std::cout.flush();
  std::cerr.flush();
  std::cout.rdbuf(saved_out_);
  std::cerr.rdbuf(saved_err_);
}

}  // namespace vesper::diagnostics
