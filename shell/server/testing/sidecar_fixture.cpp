/*
 * Builds a temporary executable folder that holds a copy of the fake sidecar and its JSON
 * behaviour file. It supplies start options that keep the supervisor inside that folder, and reads
 * back the launch records the fake writes as <pid>.json. The /proc helpers let tests wait until no
 * process runs from a folder, or until one pid is gone or a zombie.
 */
#include "shell/server/testing/sidecar_fixture.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "shell/platform/proc_files.h"

namespace zelvo::server::testing {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

SidecarFolder::SidecarFolder() {
  exe_dir_ = root() / "app";
  records_ = root() / "launches";
  fs::create_directories(exe_dir_);
  fs::create_directories(records_);
  // The copy takes the name the supervisor looks for beside the executable, so sidecar_path finds
  // it.
  fs::copy_file(ZELVO_FAKE_SIDECAR, exe_dir_ / "vesper-sidecar");
  // Even an empty behaviour gets record_dir, so every launch is recorded from the start.
  configure(nlohmann::json::object());
}

void SidecarFolder::configure(nlohmann::json behaviour) {
  // This is set last, so a caller's behaviour cannot switch recording off.
  behaviour["record_dir"] = records_.string();
  std::ofstream(exe_dir_ / "fake-sidecar.json") << behaviour.dump();
}

ServerStartOptions SidecarFolder::start_options(std::chrono::milliseconds readiness_window, int uv_status) const {
  fs::path tool_bin = root() / "tool-bin";
  fs::create_directories(tool_bin);
  // "uv" is a shell script that exits with uv_status whatever its arguments, so a nonzero value
  // makes every call to it fail.
  write_script(tool_bin / "uv", "exit " + std::to_string(uv_status));
  ServerStartOptions options;
  options.exe_dir = exe_dir_;
  options.resource_dir = std::nullopt;
  options.staging = {std::nullopt, root() / "cache"};
  options.uv.cache_dir = root() / "cache";
  options.uv.search_path = tool_bin.string();
  // A file URL into a folder that nothing here creates, so any download has nowhere to fetch from.
  options.uv.download_base = "file://" + (root() / "no-downloads").string() + "/";
  options.readiness_window = readiness_window;
  return options;
}

std::vector<nlohmann::json> SidecarFolder::launches() const {
  std::vector<nlohmann::json> found;
  for (const auto& entry : fs::directory_iterator(records_)) {
    // Only finished records count. The fake writes to <pid>.json.partial and renames it, and a
    // half-written file has the extension .partial.
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    auto launch = nlohmann::json::parse(in, nullptr, false);
    if (launch.is_discarded()) continue;
    // The pid comes from the file stem (4242.json gives 4242), and the sort below compares these
    // numbers.
    launch["pid"] = std::stoi(entry.path().stem().string());
    found.push_back(std::move(launch));
  }
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a["pid"] < b["pid"]; });
  return found;
}

std::vector<nlohmann::json> SidecarFolder::wait_for_launches(std::size_t count, std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto found = launches();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
    found = launches();
  }
  return found;
}

std::vector<pid_t> processes_running_from(const fs::path& directory) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    // Only the numeric entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code unreadable;  // zombies and other users' processes have no readable exe
    fs::path executable = fs::read_symlink(entry.path() / "exe", unreadable);
    if (!unreadable && executable.parent_path() == directory) found.push_back(std::stoi(name));
  }
  return found;
}

bool no_process_left_in(const fs::path& directory, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!processes_running_from(directory).empty()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool process_gone(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  do {
    // Signal 0 only checks that the pid can be signalled; failure counts as gone.
    if (::kill(pid, 0) != 0) return true;
    // The process may end between the two checks; a failed read then means gone.
    auto stat = platform::read_proc_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    const std::string& text = *stat;
    auto close = text.rfind(')');
    // The state letter sits two characters after the last ')', because the command name in
    // parentheses may itself contain ')'. "Z" marks a zombie.
    if (close != std::string::npos && text.compare(close + 2, 1, "Z") == 0) return true;
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void write_script(const fs::path& file, const std::string& body) {
  std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
  fs::permissions(file, fs::perms::owner_all);
}

}  // namespace zelvo::server::testing
