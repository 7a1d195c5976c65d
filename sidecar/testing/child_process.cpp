/*
 * Starts real child processes for tests with posix_spawn, capturing stdout and stderr together in
 * one file, and offers polling helpers that wait on processes, output, conditions and ports.
 * ChildProcess merges the current environment with the extra variables, spawns the child, then
 * follows its exit through running(), which reaps it with a non-blocking waitpid and caches the
 * wait status. stop() and the destructor build on running(), so a child is reaped at most once.
 * The other helpers poll with short sleeps until a deadline passes.
 */
#include "testing/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace vesper::testing {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra_env,
                           const std::filesystem::path& output_file)
    : output_file_(output_file) {
  // A map so that extra_env overrides inherited variables of the same name; entries without "="
  // are dropped.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    const auto eq = text.find('=');
    if (eq != std::string::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  for (const auto& [key, value] : extra_env) env[key] = value;
  std::vector<std::string> env_text;
  for (const auto& [key, value] : env) env_text.push_back(key + "=" + value);
  std::vector<char*> envp;
  // envp points into env_text's strings, which stay alive in this scope until posix_spawn has
  // returned.
  for (std::string& text : env_text) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  // The const_cast only fits the char* signature that posix_spawn requires.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the output file as the child's fd 1, truncating it; the dup2 below must come after so fd
  // 2 copies this file.
  posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // posix_spawn takes args[0] as a path and does not search PATH, so argv[0] must name the
  // program's path.
  const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  // Only a child not yet reaped is killed and waited for, so a reaped pid is never signalled.
  if (running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::running() {
  // Once status_ is cached the child has been reaped, and the pid is never waited on again.
  if (pid_ < 0 || status_ != -1) return false;
  int status = 0;
  // WNOHANG returns the pid only when the child has exited; otherwise it is treated as still
  // running.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = status;
    return false;
  }
  return true;
}

int ChildProcess::stop(int signal, std::chrono::milliseconds limit) {
  if (running()) ::kill(pid_, signal);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (running()) return -1;
  return status_;
}

std::string ChildProcess::output() const {
  // Rereads the whole file on every call, so it sees everything the child has written so far.
  std::ifstream in(output_file_);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ChildProcess::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the deadline, so one that already holds returns true even with
  // a zero limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::string process_state(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string field;
  std::getline(stat, field);
  // The command name in parentheses may itself contain spaces or ")", so the last ")" is used; in
  // "123 (sh) S 1" the state is "S". An unreadable file gives an empty line and "gone".
  const auto name_end = field.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= field.size()) return "gone";
  return field.substr(name_end + 2, 1);
}

unsigned short free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0, left by the zero initialisation, makes the kernel pick a free port, read back by
  // getsockname; after close another process may take it.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool wait_for_port(unsigned short port, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A fresh socket for each attempt, closed whether or not the connect succeeded.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace vesper::testing
