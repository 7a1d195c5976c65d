#include "tool_session.h"

#include <signal.h>

#include <fstream>

namespace vesper::agent {

namespace fs = std::filesystem;
using nlohmann::json;

struct ToolSession::Running {
  Job job;
  pid_t group = -1;
  bool stop_requested = false;
  Notify emit;
  std::thread watcher;
};

ToolSession::ToolSession(fs::path output_dir, Notify notify)
    : output_dir_(std::move(output_dir)), notify_(std::move(notify)) {}

ToolSession::~ToolSession() { kill_all(); }

fs::path ToolSession::working_folder(const fs::path& work_dir) const {
  std::lock_guard lock(mutex_);
  std::error_code error;
  if (folder_ && fs::is_directory(*folder_, error)) return *folder_;
  return work_dir;
}

void ToolSession::set_working_folder(fs::path folder) {
  std::lock_guard lock(mutex_);
  folder_ = std::move(folder);
}

void ToolSession::track_foreground(pid_t group) {
  std::lock_guard lock(mutex_);
  foreground_.insert(group);
}

void ToolSession::untrack_foreground(pid_t group) {
  std::lock_guard lock(mutex_);
  foreground_.erase(group);
}

std::pair<std::string, fs::path> ToolSession::next_job() {
  std::lock_guard lock(mutex_);
  const std::string id = "bash_" + std::to_string(next_id_++);
  return {id, output_dir_ / (id + ".log")};
}

json ToolSession::task_data(const Job& job) const {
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
      summary += "was stopped";
    } else {
      summary += (job.status == "completed" ? "completed" : "failed") + std::string(" (") +
                 (job.exit ? job.exit->describe() : std::string("no status")) + ")";
    }
    data["summary"] = summary;
  }
  return data;
}

void ToolSession::start_job(Job job, tools::ChildProcess child, const Notify& call_emit) {
  auto running = std::make_shared<Running>();
  running->job = std::move(job);
  running->job.started = std::chrono::steady_clock::now();
  running->group = child.pid();
  running->emit = notify_ ? notify_ : call_emit;
  // Announced before the watcher can announce its end.
  if (running->emit) {
    running->emit(json{{"type", "system_notification"}, {"subtype", "task_started"}, {"data", task_data(running->job)}});
  }
  {
    std::lock_guard lock(mutex_);
    jobs_[running->job.id] = running;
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
        ended.status = running->stop_requested ? "stopped" : status.code == 0 ? "completed" : "failed";
        finished_.push_back(ended.id);
        frame = {{"type", "system_notification"}, {"subtype", "task_notification"}, {"data", task_data(ended)}};
        frame["data"]["result"] = frame["data"]["summary"];
      }
      ended_.notify_all();
      if (running->emit) running->emit(frame);
    });
  }
}

std::optional<ToolSession::Job> ToolSession::job(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = jobs_.find(id);
  if (found == jobs_.end()) return std::nullopt;
  return found->second->job;
}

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
  if (found == jobs_.end() || found->second->job.status != "running") return false;
  auto running = found->second;
  running->stop_requested = true;
  ::kill(-running->group, SIGTERM);
  if (!ended_.wait_for(lock, std::chrono::milliseconds(500), [&] { return running->job.status != "running"; })) {
    ::kill(-running->group, SIGKILL);
    ended_.wait_for(lock, std::chrono::seconds(5), [&] { return running->job.status != "running"; });
  }
  return true;
}

std::vector<ToolSession::Job> ToolSession::take_finished() {
  std::lock_guard lock(mutex_);
  std::vector<Job> finished;
  for (const auto& id : std::exchange(finished_, {})) finished.push_back(jobs_.at(id)->job);
  return finished;
}

void ToolSession::kill_all() {
  std::vector<std::shared_ptr<Running>> running;
  {
    std::unique_lock lock(mutex_);
    for (const auto group : foreground_) ::kill(-group, SIGKILL);
    for (auto& [id, job] : jobs_) {
      if (job->job.status == "running") {
        job->stop_requested = true;
        ::kill(-job->group, SIGTERM);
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
        if (job->job.status == "running") ::kill(-job->group, SIGKILL);
      }
    }
  }
  for (const auto& job : running) {
    if (job->watcher.joinable()) job->watcher.join();
  }
}

}  // namespace vesper::agent
