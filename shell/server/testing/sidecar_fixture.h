#pragma once
// Test helpers for the supervisor: a temporary folder that plays the shell's
// executable folder, with the fake sidecar copied in as "vesper-sidecar" and
// its behaviour set through "fake-sidecar.json".

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/server/local_server.h"
#include "shell/testing/temp_dir.h"

namespace zelvo::server::testing {

class SidecarFolder {
 public:
  SidecarFolder();

  const std::filesystem::path& root() const { return root_.path(); }
  const std::filesystem::path& exe_dir() const { return exe_dir_; }

  // Writes the fake's behaviour; every launch is recorded in any case.
  void configure(nlohmann::json behaviour);

  // Start options that stay inside this folder: no resources, a private
  // cache, and a search path whose "uv" answers --version with `uv_status`.
  ServerStartOptions start_options(std::chrono::milliseconds readiness_window, int uv_status = 0) const;

  // One {"pid", "args", "env"} object per launch so far, in pid order.
  std::vector<nlohmann::json> launches() const;
  std::vector<nlohmann::json> wait_for_launches(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  zelvo::testing::TempDir root_;
  std::filesystem::path exe_dir_;
  std::filesystem::path records_;
};

// Live (not zombie) processes whose executable lies in `directory`.
std::vector<pid_t> processes_running_from(const std::filesystem::path& directory);

// Waits until no process runs from `directory`; true when that happened in time.
bool no_process_left_in(const std::filesystem::path& directory, std::chrono::milliseconds limit);

// True once the process is gone or a zombie (its parent has not reaped it yet).
bool process_gone(pid_t pid, std::chrono::milliseconds limit);

// Writes an executable /bin/sh script.
void write_script(const std::filesystem::path& file, const std::string& body);

}  // namespace zelvo::server::testing
