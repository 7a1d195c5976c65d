#pragma once
// The server's shared state, handed to every endpoint group. Any thread.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/checkpoints/checkpoint_store.h"
#include "api/session_usage.h"
#include "cloud/cloud_account.h"
#include "models/connection.h"
#include "providers/official_accounts.h"
#include "providers/official_sign_in.h"
#include "providers/provider_store.h"
#include "storage/diagnostics_log.h"
#include "storage/file_index.h"
#include "storage/h5_access_store.h"
#include "storage/json_document.h"
#include "storage/session_store.h"
#include "storage/stored_json.h"
#include "tasks/task_lists.h"

namespace vesper::api {

struct ServerInfo {
  std::string host;
  unsigned short port = 0;
  std::string app_root;
  bool auto_public_url = false;  // VESPER_H5_AUTO_PUBLIC_URL
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

struct Services {
  explicit Services(const std::filesystem::path& home);

  // Declared before the stores: they report damaged files while loading.
  std::filesystem::path agent_home;
  storage::DiagnosticsLog diagnostics;
  storage::StoredFileReports stored_files;
  storage::JsonDocument user_settings;   // "settings.json" (the shell reads it too)
  storage::JsonDocument preferences;     // permission mode, model, effort
  storage::JsonDocument desktop_ui;      // sidebar preferences
  storage::SessionStore sessions;
  storage::H5AccessStore h5;
  tasks::TaskLists tasks;                // the agent's task list per session
  cloud::CloudAccount cloud;             // signed-in cloud account and its projects
  checkpoints::CheckpointStore checkpoints;  // file contents before and after each turn
  providers::ProviderStore providers;    // saved providers, the default one, the agent settings file
  providers::OfficialAccounts official;  // tokens of the two official sign-ins
  providers::OfficialSignIn sign_in;     // the sign-in flows that fill `official`
  storage::FileIndex file_index;         // names under work folders, for "@" file search
  ServerInfo info;
  // Converts a stored transcript into the messages the front end loads.
  std::function<nlohmann::json(const std::filesystem::path&)> load_transcript_messages;
  // The active provider's connection, for the local model proxy (/proxy);
  // nullopt when no provider is active. Set by the provider store.
  std::function<std::optional<models::Connection>()> active_connection;
  // Called when a session is being deleted, before its files go: ends its
  // live conversation and waits for its turn to stop.
  std::function<void(const std::string& session_id)> on_session_removed;
  // True while a turn of the session runs; rewinds wait for it to end.
  std::function<bool(const std::string& session_id)> session_running;
  // The session's effective permission mode (a socket may have changed it).
  std::function<std::string(const std::string& session_id)> session_permission_mode;
  // The system prompt, tool definitions and memory files the agent sends.
  std::function<ContextSources(const std::string& session_id)> context_sources;

  bool remove_session(const std::string& session_id);

  std::string permission_mode() const;
  std::string effort_level() const;  // "low", "medium" (nothing stored), "high", "max"
};

inline constexpr const char* kVersion = "0.1.0";

}  // namespace vesper::api
