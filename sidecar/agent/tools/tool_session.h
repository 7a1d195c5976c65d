// Tool state of one session that outlives a turn: the folder Bash commands
// run in (a `cd` sticks, as in a terminal) and the commands running in the
// background. Destroying the session kills every process it started (see
// process_scope.h), so no command outlives its session. While a background
// command runs, a "<id>.running" file beside its output names it, so a
// server that ended without saying so (a crash) can close its record at the
// next start (settle_interrupted_jobs).
//
// Threading: any thread. Each background command has a watcher thread that
// reaps it and sends its notifications.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/child_process.h"

namespace vesper::agent {

class ToolSession {
 public:
  using Notify = std::function<void(const nlohmann::json& frame)>;

  // Background output goes to files in `output_dir` (created when needed).
  // `notify` receives the background-task frames for the session's sockets;
  // without it the frames go to the `emit` of the call that started the command.
  explicit ToolSession(std::filesystem::path output_dir, Notify notify = {});
  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // The folder the next command runs in: `work_dir` until a command moves
  // elsewhere, and again if that folder disappears.
  std::filesystem::path working_folder(const std::filesystem::path& work_dir) const;
  void set_working_folder(std::filesystem::path folder);

  // A foreground command's processes, so that kill_all reaches them too.
  void track_foreground(const std::shared_ptr<tools::ProcessScope>& scope);
  void untrack_foreground(const std::shared_ptr<tools::ProcessScope>& scope);

  struct Job {
    std::string id;
    std::string command;
    std::string description;
    std::string tool_use_id;
    std::filesystem::path output_file;
    std::string status = "running";  // "running", "completed", "failed", "stopped"
    std::string stop_reason;          // why a stopped job was stopped, when not by a request for it
    std::optional<tools::ExitStatus> exit;
    std::chrono::steady_clock::time_point started;
    std::chrono::milliseconds duration{0};
    std::uintmax_t read_offset = 0;  // how far BashOutput has read
  };

  const std::filesystem::path& output_dir() const { return output_dir_; }
  // A fresh id and the file its output goes to.
  std::pair<std::string, std::filesystem::path> next_job();
  // Takes over a started child whose output goes to `job.output_file`.
  void start_job(Job job, tools::ChildProcess child, const Notify& call_emit);
  std::optional<Job> job(const std::string& id) const;
  // New output since the last read, and the job at that moment.
  std::optional<std::pair<Job, std::string>> read_new_output(const std::string& id, std::size_t max_bytes);
  // False when no such job runs.
  bool kill(const std::string& id);
  // Finished jobs not yet taken, for telling the model on its next request.
  std::vector<Job> take_finished();
  // Ends every command of the session (background and foreground) with all
  // it started; `reason` goes into the stopped jobs' summaries.
  void kill_all(const std::string& reason = {});

  // The records of background jobs a server left running when it ended
  // without stopping them: each "<id>.running" file under
  // `<background root>/<session id>/` becomes a "task_notification" frame
  // (status "stopped", the reason in its summary) handed to `record` with the
  // session id, and is removed once recorded.
  static void settle_interrupted_jobs(
      const std::filesystem::path& background_root, const std::string& reason,
      const std::function<bool(const std::string& session_id, const nlohmann::json& frame)>& record);

 private:
  struct Running;
  void watch(const std::shared_ptr<Running>& running);
  static nlohmann::json task_data(const Job& job);
  static nlohmann::json ended_frame(const Job& job);

  const std::filesystem::path output_dir_;
  const Notify notify_;
  mutable std::mutex mutex_;
  std::condition_variable ended_;
  std::optional<std::filesystem::path> folder_;
  std::set<std::shared_ptr<tools::ProcessScope>> foreground_;
  std::map<std::string, std::shared_ptr<Running>> jobs_;
  std::vector<std::string> finished_;
  int next_id_ = 1;
};

}  // namespace vesper::agent
