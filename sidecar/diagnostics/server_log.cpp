#include "diagnostics/server_log.h"

#include <iostream>
#include <mutex>
#include <string>

namespace vesper::diagnostics {

namespace fs = std::filesystem;

// A stream buffer that passes everything to the console buffer at once and
// collects it into lines for the file.
class ServerLog::Tee : public std::streambuf {
 public:
  Tee(std::streambuf* console, std::shared_ptr<zelvo::RotatingLog> sink) : console_(console), sink_(std::move(sink)) {}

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
        sink_->append(pending_);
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
  std::shared_ptr<zelvo::RotatingLog> sink_;
  std::mutex mutex_;
  std::string pending_;
};

ServerLog::ServerLog(const fs::path& directory, std::size_t max_bytes)
    : sink_(std::make_shared<zelvo::RotatingLog>(directory, kServerLogName, max_bytes)),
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
