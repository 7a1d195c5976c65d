/*
 * Sends every model call wherever the resolver points. respond resolves with Purpose::request and
 * then does one of three things: runs the offline model, returns the route's error, or streams the
 * request over the resolved connection. Naming and context-window queries resolve with
 * Purpose::describe, which needs no live token. Only a reference to the resolver is held, so the
 * resolver must outlive the router, while the offline model is owned.
 */
#include "providers/model_router.h"

namespace vesper::providers {

ModelRouter::ModelRouter(const ConnectionResolver& resolver, std::unique_ptr<agent::Model> offline)
    : resolver_(resolver), offline_(std::move(offline)) {}

agent::ModelResult ModelRouter::respond(const agent::ModelRequest& request, agent::ModelOutput& output,
                                        agent::TurnControl& control) {
  const ModelRoute route = resolver_.resolve(request.provider_id, request.model_id, Purpose::request);
  switch (route.kind) {
    case ModelRoute::Kind::offline: return offline_->respond(request, output, control);
    // An unavailable route becomes a failed result that carries the route's error, and no request
    // is sent.
    case ModelRoute::Kind::unavailable: return {false, route.error};
    case ModelRoute::Kind::service: break;
  }
  return models::stream_message(route.connection, request, output, control);
}

std::string ModelRouter::name(const std::string& model_id) const { return name_for(std::nullopt, model_id); }

std::string ModelRouter::name_for(const std::optional<std::string>& provider_id, const std::string& model_id) const {
  const ModelRoute route = resolver_.resolve(provider_id, model_id, Purpose::describe);
  switch (route.kind) {
    case ModelRoute::Kind::offline: return offline_->name(model_id);
    // When the route is unavailable, the id that was asked for is used as the name.
    case ModelRoute::Kind::unavailable: return model_id;
    case ModelRoute::Kind::service: break;
  }
  return route.model;
}

std::int64_t ModelRouter::context_window(const agent::ModelRequest& request) const {
  const ModelRoute route = resolver_.resolve(request.provider_id, request.model_id, Purpose::describe);
  // Only the offline route asks the offline model. For unavailable or service routes the
  // resolver's context_window is used as it stands.
  return route.kind == ModelRoute::Kind::offline ? offline_->context_window(request) : route.context_window;
}

}  // namespace vesper::providers
