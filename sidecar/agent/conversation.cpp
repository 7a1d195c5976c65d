/*
 * Runs one session's turns on a single worker thread and sends their frames to every attached
 * socket. submit titles the session, reads slash commands and queues a UserTurn. work then takes
 * turns in order: it handles /clear and /goal itself, and hands every other turn to run_turn
 * through run_guarded with TurnSettings built under the mutex. The mutex guards the sockets,
 * queue, goal, model choice, grants and open prompts, and frames are sent only after it is
 * released. The goal is kept in the transcript as /goal output records and is read back from them
 * the first time the conversation needs it.
 */
#include "conversation.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <utility>

#include "agent/checkpoints/turn_recorder.h"
#include "history.h"
#include "ids.h"
#include "permissions/permission_engine.h"
#include "slash_commands.h"
#include "tools/process_scope.h"
#include "tools/tool_session.h"
#include "session_title.h"
#include "turn_control.h"

namespace vesper::agent {

using nlohmann::json;

namespace {

constexpr const char* kPlaceholderTitle = "New Session";

// Empty when the variable is unset; each turn gets the value as its subagent model id.
std::string subagent_model_from_environment() {
  const char* value = std::getenv("VESPER_CODE_SUBAGENT_MODEL");
  return value ? value : "";
}

// The message is added only when non-empty and the data only when non-null, so a bare notification
// carries just type and subtype.
json notification(const char* subtype, const std::string& message, json data = nullptr) {
  json frame{{"type", "system_notification"}, {"subtype", subtype}};
  if (!message.empty()) frame["message"] = message;
  if (!data.is_null()) frame["data"] = std::move(data);
  return frame;
}

// The user's settings and effort, as the session's hooks read them now.
void apply_setting_hooks(const SessionHooks& hooks, TurnSettings& settings) {
  // A missing hook leaves the field as it was, and a non-object result is replaced by an empty
  // object, so the turn always sees an object.
  if (hooks.user_settings) settings.user_settings = hooks.user_settings();
  if (!settings.user_settings.is_object()) settings.user_settings = json::object();
  if (hooks.effort_level) settings.effort = hooks.effort_level();
}

// Background commands' output and running records, one folder per session.
std::filesystem::path background_folder(const std::filesystem::path& agent_home) { return agent_home / "background"; }

// The goal is read back from the output record change_goal stores, which wraps its output in this
// tag.
constexpr std::string_view kGoalOutputOpen = "<local-command-stdout>";
constexpr std::string_view kGoalSet = "Goal set: ";

}  // namespace

// For example, "<local-command-stdout>Goal set: fix tests</local-command-stdout>" gives "fix
// tests". Later records override earlier ones.
std::string goal_from_transcript(const std::filesystem::path& transcript) {
  std::string goal;
  // Only records after the last clear count, so a /clear drops any earlier goal, just as
  // clear_conversation empties goal_.
  for (const auto& record : records_since_clear(read_transcript_records(transcript))) {
    const auto content = record.value("content", json());
    if (record.value("type", "") != "system" || !content.is_string()) continue;
    const auto text = content.get<std::string>();
    if (text.rfind(kGoalOutputOpen, 0) != 0) continue;
    // The text between the opening tag and the last '<' is taken: the start is 22, the length is
    // the position of '<' minus 22.
    const auto output = text.substr(kGoalOutputOpen.size(), text.rfind('<') - kGoalOutputOpen.size());
    if (output.rfind(kGoalSet, 0) == 0) goal = output.substr(kGoalSet.size());
    // Other outputs, such as "Goal: x" or "No active goal.", leave the goal unchanged.
    if (output == "Goal cleared.") goal.clear();
  }
  return goal;
}

// Built like a turn's settings but without the model choice, task lists or tool session, which the
// request description does not need here.
RequestContext describe_session_context(const SessionContext& context, const std::filesystem::path& agent_home) {
  TurnSettings settings;
  settings.work_dir = context.work_dir;
  settings.agent_home = agent_home;
  apply_setting_hooks(context.hooks, settings);
  settings.goal = goal_from_transcript(context.transcript_path);
  return describe_request_context(settings);
}

// Background command frames from the tool session come back through report_background_task.
// titled_ starts from has_title, so an already titled session is not renamed.
Conversation::Conversation(const SessionContext& context, Model& model, const std::filesystem::path& agent_home)
    : model_(model),
      agent_home_(agent_home),
      context_(context),
      transcript_(context.transcript_path),
      task_lists_(agent_home / "tasks"),
      tool_session_(std::make_unique<ToolSession>(background_folder(agent_home) / context.session_id,
                                                  [this](const json& frame) { report_background_task(frame); })),
      titled_(context.has_title) {}

Conversation::~Conversation() {
  // shutdown stops and joins the worker first, so no turn is using the tool session when it is
  // destroyed.
  shutdown();
  // Before the sockets go: its watchers may still be sending notifications.
  tool_session_.reset();
}

// Only work_dir and hooks are taken from the newer context; the session id and transcript path
// stay as they were. titled_ can only change from false to true here.
void Conversation::refresh(const SessionContext& context) {
  std::lock_guard lock(mutex_);
  // A client connecting shows the global mode and re-sends its model choice,
  // so a choice pushed by an earlier connection must not linger.
  mode_override_.clear();
  model_id_.clear();
  provider_id_.reset();
  context_.work_dir = context.work_dir;
  context_.hooks = context.hooks;
  titled_ = titled_ || context.has_title;
}

void Conversation::add_sink(std::shared_ptr<FrameSink> sink) {
  // Under the lock, so no broadcast slips in between these frames.
  std::lock_guard lock(mutex_);
  sink->send_frame(json{{"type", "connected"}});
  // A reattaching socket learns that the turn is waiting on a prompt, then gets each open prompt
  // frame again.
  if (!open_prompts_.empty()) sink->send_frame(json{{"type", "status"}, {"state", "permission_pending"}});
  for (const auto& [id, frame] : open_prompts_) sink->send_frame(frame);
  sinks_.push_back(std::move(sink));
}

void Conversation::remove_sink(const FrameSink* sink) {
  std::lock_guard lock(mutex_);
  // Sockets are matched by pointer identity, so removing one that is not held does nothing.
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
    // The list is copied under the lock and frames are sent outside it, so a slow socket never
    // holds the mutex. A socket added after the copy misses this frame.
    sinks = sinks_;
  }
  for (const auto& sink : sinks) sink->send_frame(frame);
}

// A background command's start and end are kept in the transcript as well,
// so a reloaded session still shows its task card with the final status.
json background_task_record(const json& frame) {
  // A frame without subtype or data is stored with "" and an empty object.
  return json{{"type", std::string(kBackgroundTaskRecordType)}, {"timestamp", now_iso8601()},
              {"subtype", frame.value("subtype", "")}, {"data", frame.value("data", json::object())}};
}

void settle_background_tasks_of_earlier_runs(
    const std::filesystem::path& agent_home,
    const std::function<std::optional<std::filesystem::path>(const std::string&)>& transcript_of) {
  tools::end_leftovers_of_earlier_runs();
  ToolSession::settle_interrupted_jobs(
      background_folder(agent_home), "the server ended while it ran", [&](const std::string& id, const json& frame) {
        const auto transcript = transcript_of(id);
        // The callback returns true when no transcript exists for the id, otherwise the result of
        // appending the record.
        return !transcript || TranscriptWriter(*transcript).append(background_task_record(frame));
      });
}

void Conversation::report_background_task(const json& frame) {
  // The record is stored and the session touched before the frame is sent, so the transcript
  // already holds it when clients receive the frame.
  transcript_.append(background_task_record(frame));
  transcript_changed();
  broadcast(frame);
}

void Conversation::submit(UserTurn turn) {
  // Titling uses the raw text, so a slash command sent first also names the session.
  title_from(turn.content);
  std::filesystem::path work_dir;
  {
    std::lock_guard lock(mutex_);
    work_dir = context_.work_dir;
  }
  // work_dir is copied under the lock because refresh may change it concurrently.
  const auto action = resolve_slash_command(turn.content, CommandFolders::for_session(agent_home_, work_dir));
  switch (action.kind) {
    // pass_through keeps the turn as sent; expand keeps its kind and only adds the expanded
    // prompt.
    case SlashAction::Kind::pass_through:
      break;
    case SlashAction::Kind::clear:
      turn.kind = TurnKind::clear;
      break;
    case SlashAction::Kind::compact:
      turn.kind = TurnKind::compact;
      turn.argument = action.text;
      break;
    case SlashAction::Kind::goal:
      turn.kind = TurnKind::goal;
      turn.argument = action.text;
      break;
    case SlashAction::Kind::expand:
      turn.expanded_prompt = action.text;
      break;
    case SlashAction::Kind::reply:
      turn.kind = TurnKind::local_reply;
      turn.reply = action.text;
      break;
  }
  std::lock_guard lock(mutex_);
  // After shutdown, new turns are dropped silently.
  if (shut_down_) return;
  queue_.push_back(std::move(turn));
  // A running worker takes the queued turn itself. work clears worker_running_ under this same
  // lock before it returns, so a turn queued after that always starts a new thread and is never
  // stranded.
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
    // titled_ is set before the title is derived, so concurrent submits title at most once. An
    // empty derived title still counts as titled, and later messages do not retry.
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
  // Each turn gets a fresh TurnControl in current_, so stop and answer reach only the running
  // turn.
  for (;;) {
    UserTurn turn;
    TurnSettings settings;
    std::shared_ptr<TurnControl> control;
    {
      std::lock_guard lock(mutex_);
      // The exit check and the flag reset share the lock that submit uses to decide whether to
      // start a thread.
      if (queue_.empty() || shut_down_) {
        worker_running_ = false;
        current_.reset();
        return;
      }
      turn = std::move(queue_.front());
      queue_.pop_front();
      current_ = control = std::make_shared<TurnControl>();
    }
    // /clear and /goal need no model and skip the working directory check.
    if (turn.kind == TurnKind::clear) {
      clear_conversation();
      continue;
    }
    if (turn.kind == TurnKind::goal) {
      change_goal(turn.argument);
      continue;
    }
    // goal_loaded_ is only read and set on the worker thread; the transcript is read before the
    // lock is taken.
    if (!goal_loaded_) {
      auto stored_goal = goal_from_transcript(transcript_.path());
      std::lock_guard lock(mutex_);
      goal_ = std::move(stored_goal);
      goal_loaded_ = true;
    }
    SessionHooks hooks;
    {
      std::lock_guard lock(mutex_);
      settings = turn_settings();
      hooks = context_.hooks;
    }
    apply_setting_hooks(hooks, settings);  // outside the lock: the hooks take their own
    std::error_code error;
    // The error_code overload reports failure instead of throwing; a missing folder ends only this
    // turn with an error and an idle status.
    if (!std::filesystem::is_directory(settings.work_dir, error)) {
      broadcast(json{{"type", "error"}, {"message", "Working directory is invalid or does not exist."},
                     {"code", "WORKDIR_INVALID"}});
      broadcast(json{{"type", "status"}, {"state", "idle"}});
      continue;
    }
    // The turn's file checkpoint: made before the turn, so changes since the
    // last turn are not its own; its destructor notes what changed in the turn.
    std::optional<checkpoints::TurnRecorder> recorder;
    // Recording needs an agent home to keep checkpoints in. The hooks refer to this iteration's
    // recorder, which lives until run_guarded returns.
    if (!settings.agent_home.empty()) {
      recorder.emplace(checkpoints::CheckpointStore(settings.agent_home), context_.session_id,
                       transcript_.path(), settings.work_dir);
      settings.before_change = recorder->hook();
      settings.after_tool = recorder->progress_hook();
      settings.turn_ending = [&recorder] { recorder->settle(); };
    }
    run_guarded(turn, settings, *control);
  }
}

// Called with mutex_ held. The model choice is whatever set_runtime last stored, and the session
// id doubles as the task list id.
TurnSettings Conversation::turn_settings() {
  TurnSettings settings;
  settings.work_dir = context_.work_dir;
  settings.model_id = model_id_;
  settings.provider_id = provider_id_;
  settings.subagent_model_id = subagent_model_from_environment();
  settings.task_lists = &task_lists_;
  settings.task_list_id = context_.session_id;
  settings.session_id = context_.session_id;
  settings.agent_home = agent_home_;
  settings.goal = goal_;
  settings.tool_session = tool_session_.get();
  return settings;
}

// Forgets the conversation for the model and the page. The transcript keeps
// what came before behind a "clear" record, so nothing the user wrote is lost.
void Conversation::clear_conversation() {
  // The clear record goes in first, so goal_from_transcript and the history stop at it from now
  // on.
  transcript_.append(json{{"type", std::string(kClearRecordType)}, {"timestamp", now_iso8601()}});
  SessionHooks hooks;
  std::string session_id;
  {
    std::lock_guard lock(mutex_);
    goal_.clear();
    // Marked as loaded so the next turn does not read the goal back from the transcript.
    goal_loaded_ = true;
    titled_ = false;  // the next message names the session again
    hooks = context_.hooks;
    session_id = context_.session_id;
  }
  // The session's task list is emptied and its title reset to the placeholder.
  task_lists_.clear(session_id);
  if (hooks.set_title) hooks.set_title(kPlaceholderTitle);
  if (hooks.touch) hooks.touch();
  broadcast(notification("session_cleared", ""));
  broadcast(json{{"type", "status"}, {"state", "idle"}});
}

// "/goal": set, replace, clear or show the session's completion goal. The
// command and its output are stored the way the chat reads them back.
void Conversation::change_goal(const std::string& argument) {
  std::string output;
  json data;
  // Read outside the lock; it is only used when the goal has not been loaded yet.
  auto stored_goal = goal_loaded_ ? std::string() : goal_from_transcript(transcript_.path());
  {
    std::lock_guard lock(mutex_);
    if (!goal_loaded_) goal_ = std::move(stored_goal), goal_loaded_ = true;
    // For example, "clear" with no goal answers "No active goal." with action "message". An
    // argument such as "ship it" sets the goal, with action "replaced" if one existed and
    // "created" otherwise.
    if (argument == "clear") {
      data = json{{"action", goal_.empty() ? "message" : "cleared"}};
      output = goal_.empty() ? "No active goal." : "Goal cleared.";
      goal_.clear();
    } else if (argument.empty()) {
      data = json{{"action", "message"}};
      output = goal_.empty() ? "No active goal." : "Goal: " + goal_;
      if (!goal_.empty()) data["objective"] = goal_, data["status"] = "active";
    } else {
      data = json{{"action", goal_.empty() ? "created" : "replaced"}, {"status", "active"}, {"objective", argument}};
      goal_ = argument;
      output = "Goal set: " + argument;
    }
  }
  data["message"] = output;
  const auto now = now_iso8601();
  // The command and its output are stored as two system records; goal_from_transcript later parses
  // the second, whose "Goal set: " text matches kGoalSet.
  transcript_.append(json{{"id", random_id("msg_")}, {"type", "system"}, {"timestamp", now},
                          {"content", "<command-name>goal</command-name>\n<command-args>" + argument + "</command-args>"}});
  transcript_.append(json{{"id", random_id("msg_")}, {"type", "system"}, {"timestamp", now},
                          {"content", "<local-command-stdout>" + output + "</local-command-stdout>"}});
  transcript_changed();
  broadcast(notification("goal_event", output, data));
  broadcast(json{{"type", "status"}, {"state", "idle"}});
  // A zero-usage message_complete ends the exchange for the client even though no model was
  // called.
  broadcast(json{{"type", "message_complete"}, {"usage", {{"input_tokens", 0}, {"output_tokens", 0}}}});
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
  // The reason goes only to stderr; clients get a generic error and then idle.
  std::cerr << "turn failed in session " << context_.session_id << ": " << problem << '\n';
  broadcast(json{{"type", "error"}, {"message", "Internal server error: the turn stopped unexpectedly."}, {"code", "INTERNAL_ERROR"}});
  broadcast(json{{"type", "status"}, {"state", "idle"}});
}

void Conversation::stop() {
  std::lock_guard lock(mutex_);
  // The queue is emptied first, so the worker finds nothing left once the current turn stops.
  queue_.clear();
  if (current_) current_->stop();
}

bool Conversation::answer(const std::string& request_id, json response) {
  std::shared_ptr<TurnControl> control;
  {
    std::lock_guard lock(mutex_);
    // The control is copied under the lock and answered outside it. Without a running turn, the
    // answer returns false.
    control = current_;
  }
  return control && control->answer(request_id, std::move(response));
}

void Conversation::set_permission_mode(std::string mode) {
  std::lock_guard lock(mutex_);
  mode_override_ = std::move(mode);
}

void Conversation::set_runtime(std::optional<std::string> provider_id, std::string model_id) {
  std::lock_guard lock(mutex_);
  provider_id_ = std::move(provider_id);
  model_id_ = std::move(model_id);
}

bool Conversation::busy() const {
  std::lock_guard lock(mutex_);
  return worker_running_;
}

// A per-connection override wins. Otherwise the global hook is asked, and a value that is not a
// known mode, or a missing hook, gives "default".
std::string Conversation::permission_mode() {
  std::function<std::string()> global;
  {
    std::lock_guard lock(mutex_);
    if (!mode_override_.empty()) return mode_override_;
    global = context_.hooks.default_permission_mode;
  }
  auto mode = global ? global() : std::string();
  return permissions::is_permission_mode(mode) ? mode : "default";
}

std::vector<permissions::Rule> Conversation::session_grants() {
  std::lock_guard lock(mutex_);
  return session_grants_;
}

void Conversation::add_session_grants(const std::vector<permissions::Rule>& grants) {
  std::lock_guard lock(mutex_);
  // A grant already held is skipped, and the order of first grant is kept.
  for (const auto& grant : grants)
    if (std::find(session_grants_.begin(), session_grants_.end(), grant) == session_grants_.end())
      session_grants_.push_back(grant);
}

void Conversation::transcript_changed() {
  std::function<void()> touch;
  {
    std::lock_guard lock(mutex_);
    // The hook is copied under the lock and called outside it, so it can take its own locks.
    touch = context_.hooks.touch;
  }
  if (touch) touch();
}

void Conversation::open_prompt(const std::string& request_id, const json& frame) {
  {
    std::lock_guard lock(mutex_);
    // Stored before broadcasting, so a socket that attaches later is shown the prompt by add_sink.
    open_prompts_[request_id] = frame;
  }
  broadcast(frame);
}

void Conversation::close_prompt(const std::string& request_id) {
  std::lock_guard lock(mutex_);
  open_prompts_.erase(request_id);
}

void Conversation::shutdown(const std::string& reason) {
  std::thread worker;
  {
    std::lock_guard lock(mutex_);
    // shut_down_ makes submit drop new turns and work exit at its next check.
    shut_down_ = true;
    queue_.clear();
    if (current_) current_->stop();
    // The thread is moved out and joined outside the lock, because the worker needs the lock to
    // finish its loop.
    worker = std::move(worker_);
  }
  if (worker.joinable()) worker.join();
  // Background commands are killed only after the worker is gone, with the reason recorded.
  if (tool_session_) tool_session_->kill_all(reason);
}

}  // namespace vesper::agent
