/*
 * Keeps saved providers and the active choice in providers.json under the agent home, and mirrors
 * the active provider into the managed env entries of tavlo/settings.json. The list and lookup
 * methods parse the stored JSON on every call and skip damaged entries. Each write (create,
 * update, remove, activate) takes mutex_, rewrites providers.json through its update callback,
 * then passes the resulting JSON to sync_env_locked so the settings file follows.
 * write_agent_settings takes the same mutex, so it cannot interleave with a sync.
 */
#include "providers/provider_store.h"

#include <algorithm>

#include "common/atomic_file.h"
#include "providers/agent_env.h"
#include "util/random.h"

namespace vesper::providers {

using nlohmann::json;

namespace {

// A missing or non-array providers member reads as an empty list, so a new or damaged file behaves
// as one with no providers.
json providers_array(const json& stored) {
  return stored.contains("providers") && stored["providers"].is_array() ? stored["providers"] : json::array();
}

// A missing, null or non-string activeId means no provider is active.
std::optional<std::string> stored_active_id(const json& stored) {
  if (!stored.contains("activeId") || !stored["activeId"].is_string()) return std::nullopt;
  return stored["activeId"].get<std::string>();
}

std::string string_member(const json& object, const char* key) {
  return object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : std::string();
}

// Clears write leftovers in the settings file's folder and returns the path unchanged, so the
// cleanup runs inside the initialiser list before settings_ is built.
const std::filesystem::path& with_leftovers_removed(const std::filesystem::path& file) {
  zelvo::remove_write_leftovers(file.parent_path());
  return file;
}

}  // namespace

ProviderStore::ProviderStore(const std::filesystem::path& agent_home, const storage::StoredFileReports& reports)
    : providers_(agent_home / "providers.json", reports),
      settings_(with_leftovers_removed(agent_home / "tavlo" / "settings.json"), reports) {}

// Entries that are not objects or lack a string id are skipped. The rest go through the lenient
// provider_from_stored.
std::vector<Provider> ProviderStore::read_providers(const json& stored) const {
  std::vector<Provider> providers;
  const json list = providers_array(stored);
  const auto reader = providers_.reader(list);
  for (const auto& item : reader.items_or_none()) {
    if (!item.is_object() || !item["id"].is_string()) continue;
    providers.push_back(provider_from_stored(item));
  }
  return providers;
}

std::vector<Provider> ProviderStore::list() const { return read_providers(providers_.read()); }

// Parses the whole list and returns the first entry with the id.
std::optional<Provider> ProviderStore::find(const std::string& id) const {
  for (Provider& provider : list()) {
    if (provider.id == id) return std::move(provider);
  }
  return std::nullopt;
}

std::optional<std::string> ProviderStore::active_id() const { return stored_active_id(providers_.read()); }

// Reads the file once and takes both the id and the list from that one snapshot, so they cannot
// come from different writes.
std::optional<Provider> ProviderStore::active_provider() const {
  const json stored = providers_.read();
  const auto id = stored_active_id(stored);
  if (!id) return std::nullopt;
  for (Provider& provider : read_providers(stored)) {
    if (provider.id == *id) return std::move(provider);
  }
  return std::nullopt;
}

// Validation and id generation run before the lock is taken; only the file update and the env sync
// are serialised. A new file gets activeId null, so creating never activates the provider.
Provider ProviderStore::create(const json& body, unsigned short proxy_port) {
  Provider provider;
  apply_provider_body(body, provider, true);
  provider.id = "prov_" + util::random_token(9);
  std::lock_guard lock(mutex_);
  const json stored = providers_.update([&](json& file) {
    json list = providers_array(file);
    list.push_back(stored_json(provider));
    file["providers"] = std::move(list);
    if (!file.contains("activeId")) file["activeId"] = nullptr;
  });
  sync_env_locked(stored, proxy_port);
  return provider;
}

// Rewrites every entry with a matching id. An InvalidProvider from apply_provider_body propagates
// out. nullopt means no entry had the id, and then the env is not synced.
std::optional<Provider> ProviderStore::update(const std::string& id, const json& body, unsigned short proxy_port) {
  std::lock_guard lock(mutex_);
  std::optional<Provider> updated;
  const json stored = providers_.update([&](json& file) {
    json list = providers_array(file);
    for (json& item : list) {
      if (!item.is_object() || item.value("id", "") != id) continue;
      Provider provider = provider_from_stored(providers_.reader(item));
      apply_provider_body(body, provider, false);
      item = stored_json(provider);
      updated = std::move(provider);
    }
    file["providers"] = std::move(list);
  });
  if (updated) sync_env_locked(stored, proxy_port);
  return updated;
}

RemoveOutcome ProviderStore::remove(const std::string& id, unsigned short proxy_port) {
  std::lock_guard lock(mutex_);
  const json current = providers_.read();
  // The active provider cannot be removed, so this path never leaves activeId naming a deleted
  // entry.
  if (stored_active_id(current) == id) return RemoveOutcome::is_active;
  json list = providers_array(current);
  const auto before = list.size();
  list.erase(std::remove_if(list.begin(), list.end(), [&](const json& item) { return item.is_object() && item.value("id", "") == id; }),
             list.end());
  // An unchanged size means no entry had the id, and nothing is written.
  if (list.size() == before) return RemoveOutcome::not_found;
  const json stored = providers_.update([&](json& file) { file["providers"] = list; });
  sync_env_locked(stored, proxy_port);
  return RemoveOutcome::removed;
}

// kOpenAiOfficialId is accepted without a stored entry. Any other id must name a saved provider,
// or the call returns false and writes nothing. nullopt clears the active choice.
bool ProviderStore::activate(const std::optional<std::string>& id, unsigned short proxy_port) {
  std::lock_guard lock(mutex_);
  if (id && *id != kOpenAiOfficialId) {
    const auto providers = read_providers(providers_.read());
    if (std::none_of(providers.begin(), providers.end(), [&](const Provider& p) { return p.id == *id; })) return false;
  }
  const json stored = providers_.update([&](json& file) {
    if (!file.contains("providers")) file["providers"] = json::array();
    file["activeId"] = id ? json(*id) : json(nullptr);
  });
  sync_env_locked(stored, proxy_port);
  return true;
}

// Runs with mutex_ held. With no active id, or one that matches no saved provider
// (kOpenAiOfficialId, for instance), entries stays empty and the managed variables are replaced by
// none.
void ProviderStore::sync_env_locked(const json& stored, unsigned short proxy_port) {
  std::map<std::string, std::string> entries;
  if (const auto id = stored_active_id(stored)) {
    for (const Provider& provider : read_providers(stored)) {
      if (provider.id == *id) entries = provider_env(provider, proxy_base_url(proxy_port));
    }
  }
  // The official services need no variables: the server signs their requests itself.
  settings_.update([&](json& settings) { replace_managed_env(settings, entries); });
}

json ProviderStore::agent_settings() const { return settings_.read(); }

// When the incoming env holds the masked placeholder for the key or token, written_secret swaps in
// the stored value, told whether HOLLIN_BASE_URL changed. An empty result removes the variable.
// The whole settings object then replaces the stored one.
void ProviderStore::write_agent_settings(json settings) {
  std::lock_guard lock(mutex_);
  settings_.update([&](json& stored) {
    if (settings.contains("env") && settings["env"].is_object()) {
      json& incoming = settings["env"];
      const json was = stored.contains("env") && stored["env"].is_object() ? stored["env"] : json::object();
      const bool moved = !same_address(string_member(incoming, "HOLLIN_BASE_URL"), string_member(was, "HOLLIN_BASE_URL"));
      for (const char* key : {"HOLLIN_API_KEY", "HOLLIN_AUTH_TOKEN"}) {
        if (!incoming.contains(key) || incoming[key] != kMaskedSecret) continue;
        const std::string kept = written_secret(std::nullopt, string_member(was, key), moved);
        if (kept.empty()) {
          incoming.erase(key);
        } else {
          incoming[key] = kept;
        }
      }
    }
    stored = std::move(settings);
  });
}

}  // namespace vesper::providers
