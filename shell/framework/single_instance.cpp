/*
 * Elects one primary process per socket path with an exclusive flock on a sibling ".lock" file,
 * and passes later launches' arguments to it over a Unix-domain stream socket. A secondary calls
 * hand_over, which retries deliver until it either gets the lock itself or the primary answers.
 * The primary calls listen, which binds the socket and starts serve on its own thread. Each
 * exchange is one JSON line of args and cwd, answered by the line "ok", and both sides drop peers
 * of another uid.
 */
#include "shell/framework/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

namespace zelvo::framework {
namespace fs = std::filesystem;
namespace {

// Upper bound on one message read by read_line: 1 MiB.
constexpr std::size_t kMaxMessage = 1 << 20;
// Each poll in read_line waits at most 3 s for more bytes.
constexpr int kHandoverTimeoutMs = 3000;
// How long a launch waits for a primary that holds the lock but does not
// listen yet (it is still starting).
constexpr auto kPrimaryStartWait = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(25);

bool make_address(const fs::path& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  const std::string& text = path.native();
  // sun_path must also hold the terminating NUL, so a path as long as the field is refused.
  if (text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return true;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // A send of zero bytes counts as failure, so the loop cannot spin.
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until end of stream or a newline, bounded in size and time.
bool read_line(int fd, std::string& out) {
  char buffer[4096];
  while (out.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kHandoverTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // End of stream after some data yields that data as the line; an empty stream fails.
    if (n == 0) return !out.empty();
    out.append(buffer, static_cast<std::size_t>(n));
    if (auto newline = out.find('\n'); newline != std::string::npos) {
      // Anything after the first newline is discarded.
      out.resize(newline);
      return true;
    }
  }
  return false;
}

bool same_user(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::getuid();
}

}  // namespace

fs::path SingleInstance::socket_path(const fs::path& runtime_dir, const std::string& identifier) {
  // The uid in the name keeps users who share one runtime folder apart; for example, identifier
  // "app" and uid 1000 give "app-1000.sock".
  return runtime_dir / (identifier + "-" + std::to_string(::getuid()) + ".sock");
}

SingleInstance::SingleInstance(fs::path socket_path) : path_(std::move(socket_path)) {}

SingleInstance::~SingleInstance() {
  if (thread_.joinable()) {
    char stop = 'x';
    // Makes the wake pipe readable, which is what serve checks before it returns.
    [[maybe_unused]] auto ignored = ::write(wake_pipe_[1], &stop, 1);
    thread_.join();
  }
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    std::error_code ec;
    fs::remove(path_, ec);
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
  // Released only after the socket is gone, so the next primary starts clean.
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool SingleInstance::try_lock() {
  if (holds_lock_) return true;
  if (lock_fd_ < 0) {
    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    fs::path lock_path = path_;
    lock_path += ".lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd_ < 0) return false;
  }
  // LOCK_NB makes a lock held elsewhere an immediate false; the descriptor is kept so the next
  // call can retry.
  holds_lock_ = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
  return holds_lock_;
}

bool SingleInstance::deliver(const Handover& handover) const {
  sockaddr_un address;
  if (!make_address(path_, address)) return false;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool delivered = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    nlohmann::json message{{"args", handover.args}, {"cwd", handover.cwd}};
    std::string reply;
    // Short-circuits: nothing is written to a peer of another user, and only the exact reply "ok"
    // counts as delivered.
    delivered = same_user(fd) && write_all(fd, message.dump() + "\n") && read_line(fd, reply) && reply == "ok";
  }
  ::close(fd);
  return delivered;
}

bool SingleInstance::hand_over(const Handover& handover) {
  const auto deadline = std::chrono::steady_clock::now() + kPrimaryStartWait;
  for (;;) {
    if (try_lock()) {
      // Nobody else can be primary now: a socket file is a crashed one's.
      std::error_code ec;
      fs::remove(path_, ec);
      return false;
    }
    // Without a lock file there is no way to wait for a primary, so a single attempt decides.
    if (lock_fd_ < 0) return deliver(handover);  // no lock file possible: best effort
    if (deliver(handover)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kRetryPause);
  }
}

bool SingleInstance::listen(Callback on_handover, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = what + ": " + std::strerror(errno);
    return false;
  };
  sockaddr_un address;
  if (!make_address(path_, address)) {
    errno = ENAMETOOLONG;
    return fail("socket path too long " + path_.string());
  }
  // Proceeds without the lock only when the lock file could not be opened at all.
  if (!try_lock() && lock_fd_ >= 0) {
    errno = EWOULDBLOCK;
    return fail("another instance holds " + path_.string() + ".lock");
  }
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("create socket");
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  // bind fails on an existing path, so a leftover file is removed, but only by the lock holder.
  if (holds_lock_) fs::remove(path_, ec);
  // The socket is created while the umask is 0077, so its file grants nothing to group or others.
  mode_t previous = ::umask(0077);
  int bound = ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0) return fail("bind " + path_.string());
  if (::listen(listen_fd_, 8) != 0) return fail("listen on " + path_.string());
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) return fail("create wake pipe");
  on_handover_ = std::move(on_handover);
  thread_ = std::thread([this] { serve(); });
  return true;
}

void SingleInstance::serve() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::string line;
    if (same_user(client) && read_line(client, line)) {
      // Parsing with exceptions off gives a discarded value for bad input, which is_object
      // rejects, so such a client is closed without a reply.
      auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object()) {
        Handover handover;
        if (auto args = message.find("args"); args != message.end() && args->is_array()) {
          for (const auto& arg : *args) {
            if (arg.is_string()) handover.args.push_back(arg.get<std::string>());
          }
        }
        if (auto cwd = message.find("cwd"); cwd != message.end() && cwd->is_string()) handover.cwd = cwd->get<std::string>();
        // The reply goes out before the callback runs, so the sender's wait does not depend on the
        // callback.
        write_all(client, "ok\n");
        if (on_handover_) on_handover_(handover);
      }
    }
    ::close(client);
  }
}

}  // namespace zelvo::framework
