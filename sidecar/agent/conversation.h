// One session's conversation: its attached sockets, its permission settings
// and the worker that runs its turns one after another.
//
// Threading: any thread. Frames are sent outside the lock, from the calling
// thread or the turn worker.
#pragma once

#include <deque>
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

#include "agent_loop.h"
#include "tasks/task_lists.h"
#include "conversation_hub.h"
#include "transcript.h"

namespace vesper::agent {

class Model;
class ToolSession;
class TurnControl;

// The goal "/goal" last set in the transcript (after its last "/clear"), or "".
std::string goal_from_transcript(const std::filesystem::path& transcript);

// What the session's next request would carry besides the conversation, read
// through the context's hooks (settings, effort) and the stored goal.
RequestContext describe_session_context(const SessionContext& context, const std::filesystem::path& agent_home);

// The transcript record of a background command's "task_started" or
// "task_notification" frame.
nlohmann::json background_task_record(const nlohmann::json& frame);

// At start: what commands of an earlier run of the server left behind is
// ended, and background commands it left recorded as running are recorded as
// stopped, with the reason, in the transcripts `transcript_of` names (nullopt:
// the session is gone).
void settle_background_tasks_of_earlier_runs(
    const std::filesystem::path& agent_home,
    const std::function<std::optional<std::filesystem::path>(const std::string& session_id)>& transcript_of);

class Conversation final : private TurnHost {
 public:
  // `agent_home` holds the task lists the agent's task tools keep ("tasks/"),
  // the user's command files and instruction file.
  Conversation(const SessionContext& context, Model& model, const std::filesystem::path& agent_home);
  ~Conversation() override;  // stops and joins
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // A socket is attaching: a newer view of the session's metadata, and the
  // per-connection choices (mode, model) start over.
  void refresh(const SessionContext& context);
  // Greets the socket with "connected", shows it any open prompt, then adds it.
  void add_sink(std::shared_ptr<FrameSink> sink);
  void remove_sink(const FrameSink* sink);
  // Detaches every socket and hands them over (the session is going away).
  std::vector<std::shared_ptr<FrameSink>> take_sinks();
  void broadcast(const nlohmann::json& frame);

  // Titles the session from its first message (once), reads slash commands,
  // then queues the turn.
  void submit(UserTurn turn);
  void stop();  // ends the running turn and drops queued ones
  bool answer(const std::string& request_id, nlohmann::json response);
  void set_permission_mode(std::string mode);
  // The session's model choice: provider (nullopt: none chosen) and model id.
  void set_runtime(std::optional<std::string> provider_id, std::string model_id);

  bool busy() const;
  std::string permission_mode() override;
  // stop() and wait for the worker; background commands end too, `reason`
  // saying why in their records.
  void shutdown(const std::string& reason = {});

 private:
  // Stores a background command's "task_started" / "task_notification" and sends it.
  void report_background_task(const nlohmann::json& frame);
  void work();
  void run_guarded(const UserTurn& turn, const TurnSettings& settings, TurnControl& control);
  void emit(const nlohmann::json& frame) override { broadcast(frame); }
  std::vector<permissions::Rule> session_grants() override;
  void add_session_grants(const std::vector<permissions::Rule>& grants) override;
  void transcript_changed() override;
  void open_prompt(const std::string& request_id, const nlohmann::json& frame) override;
  void close_prompt(const std::string& request_id) override;
  void title_from(const std::string& content);
  TurnSettings turn_settings();  // under the lock
  void clear_conversation();
  void change_goal(const std::string& argument);

  Model& model_;
  const std::filesystem::path agent_home_;
  mutable std::mutex mutex_;
  SessionContext context_;
  TranscriptWriter transcript_;
  tasks::TaskLists task_lists_;
  // Bash's working folder and background commands; everything it started is
  // killed when the session is deleted or the server stops.
  std::unique_ptr<ToolSession> tool_session_;
  std::vector<std::shared_ptr<FrameSink>> sinks_;
  std::string mode_override_;
  std::string model_id_;
  std::optional<std::string> provider_id_;
  std::string goal_;
  bool goal_loaded_ = false;  // read from the transcript on the first turn (worker thread only)
  std::vector<permissions::Rule> session_grants_;  // "Allow for session" answers
  std::map<std::string, nlohmann::json> open_prompts_;
  bool titled_ = false;

  std::deque<UserTurn> queue_;
  std::shared_ptr<TurnControl> current_;
  bool worker_running_ = false;
  bool shut_down_ = false;
  std::thread worker_;
};

}  // namespace vesper::agent
