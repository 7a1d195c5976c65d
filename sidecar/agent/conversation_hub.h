// The conversation runtime behind the "/ws/{sessionId}" socket.
//
// The transport (HTTP server, WebSocket sessions) lives elsewhere and talks to
// the runtime only through this header: it attaches each accepted socket as a
// FrameSink, hands every client text frame to on_client_text, and detaches the
// sink when the socket closes. One conversation exists per session id and is
// shared by every socket attached to it; server frames go to all of them.
//
// Threading: every member of ConversationHub may be called from any thread.
// Turns run on worker threads owned by the hub, so FrameSink::send_frame is
// called from those threads too.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesper::agent {

class Model;

// The transport's end of one socket. Must be callable from any thread and must
// not block for long (queue the frame and return).
class FrameSink {
 public:
  virtual ~FrameSink() = default;
  virtual void send_frame(const nlohmann::json& frame) = 0;
  // Ends the connection once the frames sent so far are delivered.
  virtual void close() {}
};

// Calls back into the owner of session metadata and global settings. Any hook
// may be empty. They are called from turn worker threads, never while the hub
// holds one of its own locks.
struct SessionHooks {
  std::function<void(const std::string& title)> set_title;  // first user message titles the session
  std::function<void()> touch;                              // something was appended to the transcript
  std::function<std::string()> default_permission_mode;    // the global mode; "default" when empty
  std::function<nlohmann::json()> user_settings;            // settings.json: language, thinking, search keys
  std::function<std::string()> effort_level;               // "low", "medium", "high", "max"
};

struct SessionContext {
  std::string session_id;
  std::filesystem::path work_dir;         // tools are confined to this folder
  std::filesystem::path transcript_path;  // JSON Lines, created on first append
  bool has_title = false;                 // false: the first user message names the session
  SessionHooks hooks;
};

struct HubConfig {
  std::filesystem::path agent_home;
  // A JSON script for the offline model (format in sidecar/agent/README.md).
  // Empty: the embedded default script.
  std::optional<std::filesystem::path> script_path;
  // Answers every turn when set (the server's model router); else the offline model.
  std::shared_ptr<Model> model;

  // Reads VESPER_SCRIPTED_MODEL for script_path.
  static HubConfig from_environment(std::filesystem::path agent_home);
};

// The offline scripted model of `config` (a model whose turns fail with the
// reason when the script cannot be loaded).
std::unique_ptr<Model> make_offline_model(const HubConfig& config);

class ConversationHub {
 public:
  explicit ConversationHub(HubConfig config);
  ~ConversationHub();  // stop_all()
  ConversationHub(const ConversationHub&) = delete;
  ConversationHub& operator=(const ConversationHub&) = delete;

  // Adds the sink to the session's conversation (creating it from the
  // context the first time, refreshing work dir / hooks later) and sends
  // {"type":"connected"} to that sink. False, and nothing sent, for a
  // session that was closed (deleted) before.
  bool attach(const SessionContext& context, std::shared_ptr<FrameSink> sink);
  void detach(const std::string& session_id, const FrameSink* sink);

  // Parses and handles one client frame. Malformed input is answered with an
  // "error" frame to `sink` only; never throws.
  void on_client_text(const std::string& session_id, const std::shared_ptr<FrameSink>& sink,
                      std::string_view text);

  // The session is being deleted: ends its turn and waits until it is over,
  // so nothing writes its transcript afterwards, tells every attached socket
  // ("error", NOT_FOUND) and closes it. The id can never be attached again.
  void close_session(const std::string& session_id);
  // True while a turn runs (or is queued) for the session.
  bool is_running(const std::string& session_id) const;
  // The session's effective permission mode.
  std::string permission_mode(const std::string& session_id) const;

  // Shutdown: ends every running turn promptly and joins the workers.
  void stop_all();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The stored transcript as the `messages` array of
// GET /api/sessions/{id}/messages (the caller adds `taskNotifications`).
// A missing file gives an empty array; unreadable lines (a torn last line)
// are skipped.
nlohmann::json load_transcript_messages(const std::filesystem::path& transcript_path);

}  // namespace vesper::agent
