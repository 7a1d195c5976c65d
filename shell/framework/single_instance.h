#pragma once
// One running instance per user: the first launch listens on a Unix-domain
// socket; a later launch hands over its arguments and working directory and
// is told to exit. Only peers of the same user are heard.
//
// Threading: the listener runs its own thread and calls on_handover there;
// callers hop to their main thread themselves.

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zelvo::framework {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

class SingleInstance {
 public:
  using Callback = std::function<void(const Handover&)>;

  // The socket path for this program under a runtime folder.
  static std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, const std::string& identifier);

  explicit SingleInstance(std::filesystem::path socket_path);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Hands over to a running instance. True when one received it: the caller
  // should exit. False when none answers (a stale socket is removed).
  bool hand_over(const Handover& handover);

  // Becomes the primary instance. False with an error when listening fails.
  bool listen(Callback on_handover, std::string* error = nullptr);

 private:
  void serve();

  std::filesystem::path path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  Callback on_handover_;
};

}  // namespace zelvo::framework
