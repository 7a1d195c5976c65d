#pragma once
// Turns a session's model choice into where its request goes.
//
// The session's provider (ModelRequest.provider_id) and model id, else the
// default provider and the global current model (see
// effective_current_model), decide:
//  - the offline scripted model: asked for by id, or nothing configured (the
//    vendor's service is the default and nobody signed in);
//  - the default provider as the agent settings file describes it: its env
//    block (HOLLIN_BASE_URL, credentials, model slots, context windows) is
//    what requests use, so hand edits take effect; a HOLLIN_BASE_URL naming
//    a local "/proxy" means the default provider itself, called in its own
//    format through the shared translation code (no extra HTTP hop);
//  - a saved provider the session chose that is not the default: its record;
//  - a signed-in official service: its token (refreshed when due).
// A model id that is not one of the provider's mapped ids passes through,
// except the official family names ("vesper-lite-…", "pro", …), which map
// onto the provider's lite / pro / max slots.
//
// Threading: any thread.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "agent/model.h"
#include "models/connection.h"
#include "providers/official_sign_in.h"
#include "providers/provider_store.h"

namespace vesper::providers {

struct ModelRoute {
  enum class Kind { offline, service, unavailable };
  Kind kind = Kind::offline;
  models::Connection connection;  // kind == service
  agent::ModelError error;        // kind == unavailable
  std::string model;              // the model that answers
  std::int64_t context_window = agent::Model::kDefaultContextWindow;
};

// Whether resolving may refresh a sign-in token over the network (a real
// request) or must not (naming the model, sizing its window).
enum class Purpose { request, describe };

class ConnectionResolver {
 public:
  // `current_model`: the global model choice (may be empty).
  ConnectionResolver(const ProviderStore& store, OfficialSignIn& sign_in, const OfficialAccounts& accounts,
                     std::function<std::string()> current_model);

  ModelRoute resolve(const std::optional<std::string>& provider_id, const std::string& model_id, Purpose purpose) const;
  // The default provider's connection (its main model), for the local proxy;
  // nullopt when nothing can be called.
  std::optional<models::Connection> active_connection() const;

 private:
  // Whether a blank model means the global current model or the provider's main one.
  enum class ModelChoice { current_when_blank, as_given };
  ModelRoute route_for(const std::optional<std::string>& provider_id, std::string model, Purpose purpose,
                       ModelChoice choice) const;
  ModelRoute official_route(bool vendor, const std::string& model, Purpose purpose) const;

  const ProviderStore& store_;
  OfficialSignIn& sign_in_;
  const OfficialAccounts& accounts_;
  std::function<std::string()> current_model_;
};

// How a saved provider is called for `model` (mapped onto its slots).
models::Connection provider_connection(const Provider& provider, const std::string& model);

// The global model in effect. `stored` is the saved choice; when it is the
// default provider's main model (`default_main`, "" for none) or blank, the
// agent settings file's main model (HOLLIN_MODEL) is meant, so a hand edit
// of the file takes effect at once. Another saved choice holds while the
// file still maps it (a model slot, an official family name, the offline
// model); otherwise the file's main model answers.
std::string effective_current_model(const nlohmann::json& agent_settings, const std::string& stored,
                                    const std::string& default_main);

// Tokens of a model's context window when nothing configured says: the
// official models' known sizes, else the default.
std::int64_t known_context_window(const std::string& model);

}  // namespace vesper::providers
