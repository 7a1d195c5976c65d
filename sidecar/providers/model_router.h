#pragma once
// The model every conversation talks to: per request it asks the resolver
// where the session's choice goes and hands the request to the offline
// scripted model or to the wire client of the chosen service.
//
// Threading: any thread; requests of different sessions run side by side.

#include <memory>

#include "agent/model.h"
#include "providers/connection_resolver.h"

namespace vesper::providers {

class ModelRouter final : public agent::Model {
 public:
  ModelRouter(const ConnectionResolver& resolver, std::unique_ptr<agent::Model> offline);

  agent::ModelResult respond(const agent::ModelRequest& request, agent::ModelOutput& output,
                             agent::TurnControl& control) override;
  // The model `model_id` reaches: with the default provider, or with the
  // provider the session chose.
  std::string name(const std::string& model_id) const override;
  std::string name_for(const std::optional<std::string>& provider_id, const std::string& model_id) const override;
  std::int64_t context_window(const agent::ModelRequest& request) const override;

 private:
  const ConnectionResolver& resolver_;
  std::unique_ptr<agent::Model> offline_;
};

}  // namespace vesper::providers
