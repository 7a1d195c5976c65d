// A stand-in for the agent sidecar, for tests of the supervisor. Its
// behaviour comes from "fake-sidecar.json" beside the executable:
//   record_dir       write <record_dir>/<pid>.json with {"args": [...], "env": {...}}
//   stdout_lines     print this many numbered lines on standard output first
//   stderr_lines     ... and on standard error
//   exit_code        exit at once with this code (after printing and recording)
//   listen           false: never listen (default true)
//   listen_after_ms  delay before listening on --host/--port
// Without the file it listens at once (server mode) or idles (adapters mode).
// In both modes it then runs until killed.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

nlohmann::json read_config() {
  std::ifstream in(fs::read_symlink("/proc/self/exe").parent_path() / "fake-sidecar.json");
  if (!in) return nlohmann::json::object();
  return nlohmann::json::parse(in, nullptr, false);
}

void record(const fs::path& directory, const std::vector<std::string>& args) {
  nlohmann::json entry{{"args", args}, {"env", nlohmann::json::object()}};
  for (char** variable = environ; *variable; ++variable) {
    std::string text(*variable);
    auto equals = text.find('=');
    entry["env"][text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  // Written under a temporary name and renamed, so a reader never sees half a file.
  fs::path target = directory / (std::to_string(::getpid()) + ".json");
  fs::path partial = target;
  partial += ".partial";
  std::ofstream(partial) << entry.dump();
  fs::rename(partial, target);
}

std::string argument_after(const std::vector<std::string>& args, const std::string& flag) {
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

[[noreturn]] void listen_forever(const std::string& host, int port) {
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int yes = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &address.sin_addr);
  if (::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(server, 16) != 0) {
    std::perror("fake sidecar: listen");
    ::_exit(3);
  }
  std::printf("listening on %s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  while (true) {
    int connection = ::accept(server, nullptr, nullptr);
    if (connection >= 0) ::close(connection);
  }
}

[[noreturn]] void idle_forever() {
  while (true) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  nlohmann::json config = read_config();
  if (config.is_discarded()) config = nlohmann::json::object();

  if (config.contains("record_dir")) record(config["record_dir"].get<std::string>(), args);
  for (int i = 0; i < config.value("stdout_lines", 0); ++i) std::printf("out line %d\n", i + 1);
  std::fflush(stdout);
  for (int i = 0; i < config.value("stderr_lines", 0); ++i) std::fprintf(stderr, "err line %d\n", i + 1);
  if (config.contains("exit_code")) return config["exit_code"].get<int>();

  bool server_mode = !args.empty() && args[0] == "server";
  if (!server_mode || !config.value("listen", true)) idle_forever();
  std::this_thread::sleep_for(std::chrono::milliseconds(config.value("listen_after_ms", 0)));
  listen_forever(argument_after(args, "--host"), std::stoi(argument_after(args, "--port")));
}
