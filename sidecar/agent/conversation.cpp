#include "conversation.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <utility>

#include "permission_policy.h"
#include "session_title.h"
#include "turn_control.h"

namespace vesper::agent {

using nlohmann::json;

Conversation::Conversation(const SessionContext& context, Model& model, const std::filesystem::path& tasks_dir)
    : model_(model),
      context_(context),
      transcript_(context.transcript_path),
      task_lists_(tasks_dir),
      titled_(context.has_title) {}

Conversation::~Conversation() { shutdown(); }

void Conversation::refresh(const SessionContext& context) {
  std::lock_guard lock(mutex_);
  // A client connecting shows the global mode and re-sends its model choice,
  // so a choice pushed by an earlier connection must not linger.
  mode_override_.clear();
  model_id_.clear();
  context_.work_dir = context.work_dir;
  context_.hooks = context.hooks;
  titled_ = titled_ || context.has_title;
}

void Conversation::add_sink(std::shared_ptr<FrameSink> sink) {
  // Under the lock, so no broadcast slips in between these frames.
  std::lock_guard lock(mutex_);
  sink->send_frame(json{{"type", "connected"}});
  if (!open_prompts_.empty()) sink->send_frame(json{{"type", "status"}, {"state", "permission_pending"}});
  for (const auto& [id, frame] : open_prompts_) sink->send_frame(frame);
  sinks_.push_back(std::move(sink));
}

void Conversation::remove_sink(const FrameSink* sink) {
  std::lock_guard lock(mutex_);
  std::erase_if(sinks_, [sink](const auto& held) { return held.get() == sink; });
}

std::vector<std::shared_ptr<FrameSink>> Conversation::take_sinks() {
  std::lock_guard lock(mutex_);
  return std::exchange(sinks_, {});
}

void Conversation::broadcast(const json& frame) {
  std::vector<std::shared_ptr<FrameSink>> sinks;
  {
    std::lock_guard lock(mutex_);
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->send_frame(frame);
}

void Conversation::submit(UserTurn turn) {
  title_from(turn.content);
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  queue_.push_back(std::move(turn));
  if (worker_running_) return;
  // The previous worker has finished its loop; reap it before starting anew.
  if (worker_.joinable()) worker_.join();
  worker_running_ = true;
  worker_ = std::thread([this] { work(); });
}

void Conversation::title_from(const std::string& content) {
  SessionHooks hooks;
  {
    std::lock_guard lock(mutex_);
    if (titled_) return;
    titled_ = true;
    hooks = context_.hooks;
  }
  const auto title = derive_session_title(content);
  if (title.empty()) return;
  if (hooks.set_title) hooks.set_title(title);
  broadcast(json{{"type", "session_title_updated"}, {"sessionId", context_.session_id}, {"title", title}});
}

void Conversation::work() {
  for (;;) {
    UserTurn turn;
    TurnSettings settings;
    std::shared_ptr<TurnControl> control;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty() || shut_down_) {
        worker_running_ = false;
        current_.reset();
        return;
      }
      turn = std::move(queue_.front());
      queue_.pop_front();
      current_ = control = std::make_shared<TurnControl>();
      settings = TurnSettings{context_.work_dir, model_id_, &task_lists_, context_.session_id};
    }
    std::error_code error;
    if (!std::filesystem::is_directory(settings.work_dir, error)) {
      broadcast(json{{"type", "error"}, {"message", "Working directory is invalid or does not exist."},
                     {"code", "WORKDIR_INVALID"}});
      broadcast(json{{"type", "status"}, {"state", "idle"}});
      continue;
    }
    run_guarded(turn, settings, *control);
  }
}

// A fault in one turn must not take the server down: the turn ends with an
// error frame and the conversation stays usable for the next message.
void Conversation::run_guarded(const UserTurn& turn, const TurnSettings& settings, TurnControl& control) {
  std::string problem;
  try {
    run_turn(turn, settings, model_, *this, transcript_, control);
    return;
  } catch (const std::exception& error) {
    problem = error.what();
  } catch (...) {
    problem = "unknown exception";
  }
  std::cerr << "turn failed in session " << context_.session_id << ": " << problem << '\n';
  broadcast(json{{"type", "error"}, {"message", "Internal server error: the turn stopped unexpectedly."}, {"code", "INTERNAL_ERROR"}});
  broadcast(json{{"type", "status"}, {"state", "idle"}});
}

void Conversation::stop() {
  std::lock_guard lock(mutex_);
  queue_.clear();
  if (current_) current_->stop();
}

bool Conversation::answer(const std::string& request_id, json response) {
  std::shared_ptr<TurnControl> control;
  {
    std::lock_guard lock(mutex_);
    control = current_;
  }
  return control && control->answer(request_id, std::move(response));
}

void Conversation::set_permission_mode(std::string mode) {
  std::lock_guard lock(mutex_);
  mode_override_ = std::move(mode);
}

void Conversation::set_model(std::string model_id) {
  std::lock_guard lock(mutex_);
  model_id_ = std::move(model_id);
}

bool Conversation::busy() const {
  std::lock_guard lock(mutex_);
  return worker_running_;
}

std::string Conversation::permission_mode() {
  std::function<std::string()> global;
  {
    std::lock_guard lock(mutex_);
    if (!mode_override_.empty()) return mode_override_;
    global = context_.hooks.default_permission_mode;
  }
  auto mode = global ? global() : std::string();
  return is_permission_mode(mode) ? mode : "default";
}

bool Conversation::allowed_for_session(const std::string& tool_name) {
  std::lock_guard lock(mutex_);
  return session_allowed_tools_.count(tool_name) > 0;
}

void Conversation::allow_for_session(const std::string& tool_name) {
  std::lock_guard lock(mutex_);
  session_allowed_tools_.insert(tool_name);
}

void Conversation::transcript_changed() {
  std::function<void()> touch;
  {
    std::lock_guard lock(mutex_);
    touch = context_.hooks.touch;
  }
  if (touch) touch();
}

void Conversation::open_prompt(const std::string& request_id, const json& frame) {
  {
    std::lock_guard lock(mutex_);
    open_prompts_[request_id] = frame;
  }
  broadcast(frame);
}

void Conversation::close_prompt(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  open_prompts_.erase(request_id);
}

void Conversation::shutdown() {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    queue_.clear();
    if (current_) current_->stop();
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
}

}  // namespace vesper::agent
