#pragma once
// One running instance per user: the first launch listens on a Unix-domain
// socket; a later launch hands over its arguments and working directory and
// is told to exit. Only peers of the same user are heard.
//
// Who is first is decided by an exclusive lock on "<socket>.lock", held for
// the primary's whole life (the system drops it when the process ends,
// however it ends). Launches started at the same moment therefore end with
// exactly one primary: the others wait until it listens and hand over.
//
// Threading: the listener runs its own thread and calls on_handover there;
// callers hop to their main thread themselves.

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

  // Hands over to the running instance. True when it received it: the caller
  // should exit. False when this launch is to be the primary (it now holds
  // the lock; a socket left by a crashed instance is removed), or when the
  // primary did not answer in time.
  bool hand_over(const Handover& handover);

  // Becomes the primary instance. False with an error when listening fails
  // or another instance holds the lock.
  bool listen(Callback on_handover, std::string* error = nullptr);

 private:
  bool try_lock();
  bool deliver(const Handover& handover) const;
  void serve();

  std::filesystem::path path_;
  int lock_fd_ = -1;
  bool holds_lock_ = false;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread thread_;
  Callback on_handover_;
};

}  // namespace zelvo::framework
