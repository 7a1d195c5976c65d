/*
 * Keeps one session's sticky working folder, its foreground process scopes and its background
 * jobs, all guarded by mutex_. start_job writes a "<id>.running" record, announces task_started
 * and hands the child to a watcher thread. That thread reaps the child, sets the job's final
 * status under the lock, queues the id for take_finished, wakes ended_, emits the
 * task_notification and removes the record. kill and kill_all wait on ended_ for that status,
 * sending SIGTERM and then SIGKILL after 500 ms; kill_all also joins every watcher.
 * settle_interrupted_jobs is static and turns records left on disk by an earlier server into
 * "stopped" notifications.
 */
#include "tool_session.h"

#include <signal.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/json_reader.h"
#include "common/whole_file.h"

namespace vesper::agent {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr const char* kRunningSuffix = ".running";

// The record sits beside the output file: for bash_3 logging to <dir>/bash_3.log it is
// <dir>/bash_3.running, and settle_interrupted_jobs finds it by that extension.
fs::path running_file(const ToolSession::Job& job) {
  return job.output_file.parent_path() / (job.id + kRunningSuffix);
}

// Reads a record loaded from disk, so a missing or non-string "description" gives an empty name
// instead of throwing.
std::string shown_name(const json& data) {
  const auto description = data.value("description", json());
  return description.is_string() ? description.get<std::string>() : std::string();
}

// Shared by live stops and settled records so both read alike: name "sleeper" with reason "the
// server stopped" gives Background command "sleeper" was stopped (the server stopped); an empty
// reason drops the parenthesis.
std::string stopped_summary(const std::string& name, const std::string& reason) {
  return "Background command \"" + name + "\" was stopped" + (reason.empty() ? "" : " (" + reason + ")");
}

}  // namespace

// Shared by jobs_ and the watcher thread; job and stop_requested are read and written only under
// mutex_, and emit is fixed before the watcher starts.
struct ToolSession::Running {
  Job job;
  std::shared_ptr<tools::ProcessScope> scope;
  bool stop_requested = false;
  Notify emit;
  std::thread watcher;
};

ToolSession::ToolSession(fs::path output_dir, Notify notify)
    : output_dir_(std::move(output_dir)), notify_(std::move(notify)) {}

// kill_all joins every watcher, and each watcher captures this, so none of them can touch the
// mutex or condition variable after the session is gone.
ToolSession::~ToolSession() { kill_all(); }

fs::path ToolSession::working_folder(const fs::path& work_dir) const {
  std::lock_guard lock(mutex_);
  std::error_code error;
  // A folder left by an earlier `cd` that has since vanished falls back to work_dir; folder_
  // itself is kept, so the folder is used again if it reappears.
  if (folder_ && fs::is_directory(*folder_, error)) return *folder_;
  return work_dir;
}

void ToolSession::set_working_folder(fs::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

void ToolSession::track_foreground(const std::shared_ptr<tools::ProcessScope>& scope) {
  std::lock_guard lock(mutex_);
  foreground_.insert(scope);
}

void ToolSession::untrack_foreground(const std::shared_ptr<tools::ProcessScope>& scope) {
  std::lock_guard lock(mutex_);
  foreground_.erase(scope);
}

std::pair<std::string, fs::path> ToolSession::next_job() {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 per session and are never reused (bash_1, bash_2, …); the log is named
  // after the id inside output_dir_.
  const std::string id = "bash_" + std::to_string(next_id_++);
  return {id, output_dir_ / (id + ".log")};
}

// The description falls back to the command text. Only an ended job gets usage and summary, e.g.
// status "failed" with no exit status gives Background command "make" failed (no status).
json ToolSession::task_data(const Job& job) {
  json data{{"task_id", job.id},
            {"tool_use_id", job.tool_use_id},
            {"status", job.status},
            {"description", job.description.empty() ? job.command : job.description},
            {"task_type", "local_bash"},
            {"output_file", job.output_file.string()}};
  if (job.status != "running") {
    data["usage"] = {{"duration_ms", job.duration.count()}};
    std::string summary = "Background command \"" + (job.description.empty() ? job.command : job.description) + "\" ";
    if (job.status == "stopped") {
      summary = stopped_summary(job.description.empty() ? job.command : job.description, job.stop_reason);
    } else {
      summary += (job.status == "completed" ? "completed" : "failed") + std::string(" (") +
                 (job.exit ? job.exit->describe() : std::string("no status")) + ")";
    }
    data["summary"] = summary;
  }
  return data;
}

// Copying summary into result gives a live end the same shape settle_interrupted_jobs builds for a
// settled one.
json ToolSession::ended_frame(const Job& job) {
  json frame{{"type", "system_notification"}, {"subtype", "task_notification"}, {"data", task_data(job)}};
  frame["data"]["result"] = frame["data"]["summary"];
  return frame;
}

// The record and the task_started frame come before the job enters jobs_. The watcher is created
// while mutex_ is held, and it needs that lock to record the end, so it cannot finish before
// running->watcher is assigned.
void ToolSession::start_job(Job job, tools::ChildProcess child, const Notify& call_emit) {
  auto running = std::make_shared<Running>();
  running->job = std::move(job);
  running->job.started = std::chrono::steady_clock::now();
  running->scope = child.scope();
  // Chosen once, so the end of a job goes wherever its start went.
  running->emit = notify_ ? notify_ : call_emit;
  // Named on disk while it runs: a server that dies now leaves a record to settle.
  json running_record = task_data(running->job);
  // Wall-clock milliseconds only for the disk record; `started` uses steady_clock for the
  // duration, and settling erases this field.
  running_record["startedAt"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
  // On failure only the record after a crash is lost; the command itself runs.
  zelvo::write_file_atomically(running_file(running->job), running_record.dump(), nullptr, zelvo::FileAccess::owner_only);
  // Announced before the watcher can announce its end.
  if (running->emit) {
    running->emit(json{{"type", "system_notification"}, {"subtype", "task_started"}, {"data", task_data(running->job)}});
  }
  {
    std::lock_guard lock(mutex_);
    jobs_[running->job.id] = running;
    // The child moves into the thread, which alone waits for it; `running` is held by shared_ptr,
    // and jobs_ entries are never erased.
    running->watcher = std::thread([this, running, owned = std::move(child)]() mutable {
      owned.wait();
      // Helpers it left behind go with it.
      owned.kill_leftovers();
      const auto status = owned.wait();
      json frame;
      {
        std::lock_guard ended_lock(mutex_);
        auto& ended = running->job;
        ended.exit = status;
        ended.duration = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended.started);
        // A requested stop wins over the exit code, so a job that exits 0 after SIGTERM from kill
        // is still "stopped"; otherwise code 0 is "completed" and anything else "failed".
        ended.status = running->stop_requested ? "stopped" : status.code == 0 ? "completed" : "failed";
        finished_.push_back(ended.id);
        frame = ended_frame(ended);
        // Nothing of it is left: its cgroup (if any) goes now, not with the session.
        running->scope.reset();
      }
      // Woken only after the lock is released; the frame is also emitted outside the lock, so a
      // callback that calls back into the session does not deadlock on mutex_.
      ended_.notify_all();
      if (running->emit) running->emit(frame);
      // Recorded (or nobody listens): nothing is left to settle at the next start.
      std::error_code ignored;
      // Removed only after the end is emitted: a crash before this point leaves the record, which
      // the next start reports as stopped.
      fs::remove(running_file(running->job), ignored);
    });
  }
}

std::optional<ToolSession::Job> ToolSession::job(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return std::nullopt;
  // A copy taken under the lock, so the caller sees one consistent state while the watcher may
  // still change the original.
  return found->second->job;
}

// Reads at most max_bytes from read_offset and advances it by what was read: 10 new bytes at
// offset 4096 return those 10 and leave the offset at 4106. A file that cannot be opened reads
// nothing and leaves the offset unchanged.
std::optional<std::pair<ToolSession::Job, std::string>> ToolSession::read_new_output(const std::string& id,
                                                                                     std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return std::nullopt;
  auto& job = found->second->job;
  std::ifstream in(job.output_file, std::ios::binary);
  in.seekg(std::streamoff(job.read_offset));
  std::string text(max_bytes, '\0');
  in.read(text.data(), std::streamsize(max_bytes));
  text.resize(std::size_t(in.gcount()));
  job.read_offset += text.size();
  return std::make_pair(job, std::move(text));
}

bool ToolSession::kill(const std::string& id) {
  std::unique_lock lock(mutex_);
  const auto found = jobs_.find(id);
  // False for an unknown id and for a job that already ended, so a second kill returns false.
  if (found == jobs_.end() || found->second->job.status != "running") return false;
  auto running = found->second;
  // Set before signalling so the watcher labels the end "stopped" rather than "failed".
  running->stop_requested = true;
  running->scope->signal_all(SIGTERM);
  // The wait releases mutex_ so the watcher can record the end: 500 ms for SIGTERM, then SIGKILL
  // and up to 5 s more. True is returned even if the job is still running after both waits.
  if (!ended_.wait_for(lock, std::chrono::milliseconds(500), [&] { return running->job.status != "running"; })) {
    running->scope->signal_all(SIGKILL);
    ended_.wait_for(lock, std::chrono::seconds(5), [&] { return running->job.status != "running"; });
  }
  return true;
}

std::vector<ToolSession::Job> ToolSession::take_finished() {
  std::lock_guard lock(mutex_);
  std::vector<Job> finished;
  // exchange empties the queue, so each finished job is handed out once; at() always finds the id
  // because jobs_ entries are never erased.
  for (const auto& id : std::exchange(finished_, {})) finished.push_back(jobs_.at(id)->job);
  return finished;
}

// Foreground scopes get SIGKILL at once; running jobs get SIGTERM and the reason, then one shared
// 500 ms wait before SIGKILL. Every job, ended or not, is collected so that its watcher can be
// joined.
void ToolSession::kill_all(const std::string& reason) {
  std::vector<std::shared_ptr<Running>> running;
  {
    std::unique_lock lock(mutex_);
    for (const auto& scope : foreground_) scope->signal_all(SIGKILL);
    for (auto& [id, job] : jobs_) {
      if (job->job.status == "running") {
        job->stop_requested = true;
        // Only jobs still running take the reason; jobs that already ended keep their status and
        // summary.
        job->job.stop_reason = reason;
        job->scope->signal_all(SIGTERM);
      }
      running.push_back(job);
    }
    const auto all_ended = [&] {
      for (const auto& job : running) {
        if (job->job.status == "running") return false;
      }
      return true;
    };
    if (!ended_.wait_for(lock, std::chrono::milliseconds(500), all_ended)) {
      for (const auto& job : running) {
        if (job->job.status == "running") job->scope->signal_all(SIGKILL);
      }
    }
  }
  // Joined after the lock is released, because each watcher needs mutex_ to finish. A joined
  // thread is no longer joinable, so a second call, such as from the destructor, skips it.
  for (const auto& job : running) {
    if (job->watcher.joinable()) job->watcher.join();
  }
}

void ToolSession::settle_interrupted_jobs(const fs::path& background_root, const std::string& reason,
                                          const std::function<bool(const std::string&, const json&)>& record) {
  std::error_code error;
  for (const auto& session : fs::directory_iterator(background_root, error)) {
    std::error_code listing_error;
    for (const auto& entry : fs::directory_iterator(session.path(), listing_error)) {
      const auto& path = entry.path();
      if (path.extension() != kRunningSuffix) continue;
      const auto text = zelvo::read_whole_file(path);
      const auto parsed = zelvo::json::parse(text.value_or(""), zelvo::json::kStoredFileMaxDepth);
      std::error_code ignored;
      // A record that does not parse, or has no string task_id, is deleted without sending any
      // frame.
      if (!parsed.ok() || !parsed.value.is_object() || !parsed.value.value("task_id", json()).is_string()) {
        fs::remove(path, ignored);  // unreadable: nothing to tell anyone
        continue;
      }
      json data = parsed.value;
      data.erase("startedAt");
      data["status"] = "stopped";
      data["summary"] = stopped_summary(shown_name(data), reason);
      data["result"] = data["summary"];
      const json frame{{"type", "system_notification"}, {"subtype", "task_notification"}, {"data", data}};
      // Removed only when `record` reports success, so a record that failed to be stored is tried
      // again at the next start.
      if (record(session.path().filename().string(), frame)) fs::remove(path, ignored);
    }
  }
}

}  // namespace vesper::agent
