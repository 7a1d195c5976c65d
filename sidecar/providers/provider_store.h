#pragma once
// The saved providers, which one is the default ("active"), and the agent
// settings file whose `env` block tells the agent where requests go.
//
// Files under the agent home, both owner-only and replaced atomically:
//   providers.json        {providers: [...], activeId: null | "openai-official" | id}
//   tavlo/settings.json   the agent settings object ({env: {...}, ...})
//
// The env block follows the active provider: activation rewrites its managed
// variables, and so does saving or deleting a provider (the form writes the
// block for the provider being edited, which may not be the default).
//
// Threading: any thread; operations that touch both files are serialised.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/provider_record.h"
#include "storage/json_document.h"

namespace vesper::providers {

// Provider id of the ChatGPT service; null (nullopt) is the vendor's own.
inline constexpr const char* kOpenAiOfficialId = "openai-official";

enum class RemoveOutcome { removed, not_found, is_active };

class ProviderStore {
 public:
  ProviderStore(const std::filesystem::path& agent_home, const storage::StoredFileReports& reports);

  std::vector<Provider> list() const;
  std::optional<Provider> find(const std::string& id) const;
  // nullopt: the vendor's official service.
  std::optional<std::string> active_id() const;
  std::optional<Provider> active_provider() const;

  // `proxy_port`: this server's port, for the local translation route that
  // the env block of a proxy-format provider names.
  // Throw InvalidProvider (or JsonReadError) for a bad body; nothing changes then.
  Provider create(const nlohmann::json& body, unsigned short proxy_port);
  std::optional<Provider> update(const std::string& id, const nlohmann::json& body, unsigned short proxy_port);
  RemoveOutcome remove(const std::string& id, unsigned short proxy_port);
  // nullopt: the vendor's service; "openai-official": ChatGPT; else a saved
  // id (false when unknown).
  bool activate(const std::optional<std::string>& id, unsigned short proxy_port);

  nlohmann::json agent_settings() const;
  // Replaces the settings object. A credential variable written as the masked
  // form keeps the stored value while HOLLIN_BASE_URL stays; with a new base
  // address it is dropped (see stored_secret.h).
  void write_agent_settings(nlohmann::json settings);
  const std::filesystem::path& agent_settings_file() const { return settings_.file(); }

 private:
  std::vector<Provider> read_providers(const nlohmann::json& stored) const;
  // Rewrites the managed env variables for the active provider.
  void sync_env_locked(const nlohmann::json& stored, unsigned short proxy_port);

  storage::JsonDocument providers_;
  storage::JsonDocument settings_;
  mutable std::mutex mutex_;
};

}  // namespace vesper::providers
