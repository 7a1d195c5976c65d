/*
 * Keeps one Conversation per session id and routes socket traffic to it. attach creates the
 * conversation on first use, all sessions sharing one Model, then refreshes it and adds the
 * socket. on_client_text parses each client frame and dispatches it by type. close_session retires
 * an id for good and tells its sockets, and stop_all shuts every conversation down. The map and
 * the set of closed ids share one mutex, and calls into conversations are made after it is
 * released.
 */
#include "conversation_hub.h"

#include <cstdlib>
#include <iostream>
#include <map>
#include <mutex>
#include <set>

#include "client_frames.h"
#include "conversation.h"
#include "scripted_model.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// Stands in when the configured script cannot be used: every turn fails with
// the reason, the server itself keeps running.
class UnavailableModel final : public Model {
 public:
  explicit UnavailableModel(std::string reason) : reason_(std::move(reason)) {}
  // Every request fails with CLI_START_FAILED and the load error, so each turn reports why.
  ModelResult respond(const ModelRequest&, ModelOutput&, TurnControl&) override {
    return {false, ModelError{"CLI_START_FAILED", "The scripted model could not be loaded: " + reason_}};
  }
  std::string name(const std::string&) const override { return std::string(kScriptedModelId); }

 private:
  std::string reason_;
};

}  // namespace

// Without a script path the built-in default script is used. A script that raises ScriptError is
// logged, and the unavailable model takes its place.
std::unique_ptr<Model> make_offline_model(const HubConfig& config) {
  if (!config.script_path) return std::make_unique<ScriptedModel>(default_script());
  try {
    return std::make_unique<ScriptedModel>(load_script_file(*config.script_path));
  } catch (const ScriptError& error) {
    std::cerr << "[agent] " << error.what() << std::endl;
    return std::make_unique<UnavailableModel>(error.what());
  }
}

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
// Spelled out for compilers without aggregate deduction (clang 14, used by the fuzz build).
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

HubConfig HubConfig::from_environment(std::filesystem::path agent_home) {
  HubConfig config{std::move(agent_home), std::nullopt, nullptr};
  // An empty variable counts as unset.
  if (const char* script = std::getenv("VESPER_SCRIPTED_MODEL"); script && *script) config.script_path = script;
  return config;
}

struct ConversationHub::Impl {
  HubConfig config;
  std::shared_ptr<Model> model;
  mutable std::mutex mutex;
  std::map<std::string, std::shared_ptr<Conversation>> conversations;
  std::set<std::string> closed;  // deleted sessions; ids are random, so this only grows by deletions

  // A shared pointer is returned, so the caller keeps the conversation alive after the lock is
  // released, even if the session is closed meanwhile.
  std::shared_ptr<Conversation> find(const std::string& session_id) const {
    std::lock_guard lock(mutex);
    const auto found = conversations.find(session_id);
    return found == conversations.end() ? nullptr : found->second;
  }
};

ConversationHub::ConversationHub(HubConfig config) : impl_(std::make_unique<Impl>()) {
  // A model given in the config wins. The config is only moved after it has been read here.
  impl_->model = config.model ? config.model : std::shared_ptr<Model>(make_offline_model(config));
  impl_->config = std::move(config);
}

ConversationHub::~ConversationHub() { stop_all(); }

bool ConversationHub::attach(const SessionContext& context, std::shared_ptr<FrameSink> sink) {
  if (!sink) return false;
  std::shared_ptr<Conversation> conversation;
  {
    std::lock_guard lock(impl_->mutex);
    // Closed ids are refused, so a late connection cannot revive a deleted session.
    if (impl_->closed.count(context.session_id)) return false;
    auto& slot = impl_->conversations[context.session_id];
    // Created only for the first socket; later attaches reuse the same conversation and its
    // running turn.
    if (!slot) slot = std::make_shared<Conversation>(context, *impl_->model, impl_->config.agent_home);
    conversation = slot;
  }
  // Refreshed before the socket is added, so the connection's choices start over before it is
  // greeted.
  conversation->refresh(context);
  conversation->add_sink(std::move(sink));
  return true;
}

void ConversationHub::detach(const std::string& session_id, const FrameSink* sink) {
  // The conversation outlives its sockets: a running turn goes on and a
  // reconnecting client picks it up again.
  if (auto conversation = impl_->find(session_id)) conversation->remove_sink(sink);
}

void ConversationHub::on_client_text(const std::string& session_id, const std::shared_ptr<FrameSink>& sink,
                                     std::string_view text) {
  // Replies go only to the socket that sent the text, not to the other sockets of the session.
  auto reply = [&sink](const json& frame) {
    if (sink) sink->send_frame(frame);
  };
  try {
    auto parsed = parse_client_frame(text);
    // A rejected frame is answered even when the session has no conversation.
    if (auto* rejection = std::get_if<FrameRejection>(&parsed)) return reply(rejection->to_frame());
    auto conversation = impl_->find(session_id);
    if (!conversation)
      return reply(json{{"type", "error"}, {"message", "CLI process is not running. The session may have ended or the process crashed."},
                        {"code", "CLI_NOT_RUNNING"}});
    // Frames are dispatched by type; a prewarm frame needs nothing here.
    std::visit(Overloaded{
                   [&](const PingFrame&) { reply(json{{"type", "pong"}}); },
                   [&](const PrewarmFrame&) {},
                   [&](const StopFrame&) { conversation->stop(); },
                   [&](UserMessageFrame& frame) { conversation->submit(std::move(frame.turn)); },
                   // An answer for a request that is no longer pending (stopped, answered from
                   // another window) has nothing left to do.
                   [&](PermissionResponseFrame& frame) { conversation->answer(frame.request_id, std::move(frame.answer)); },
                   [&](ComputerUseResponseFrame& frame) { conversation->answer(frame.request_id, std::move(frame.response)); },
                   [&](PermissionModeFrame& frame) { conversation->set_permission_mode(std::move(frame.mode)); },
                   // A null providerId is a choice too: the vendor's official service.
                   [&](RuntimeConfigFrame& frame) {
                     // A missing provider is passed on as an empty string, not as nullopt.
                     conversation->set_runtime(frame.provider_id.value_or(""), std::move(frame.model_id));
                   },
               },
               std::get<ClientFrame>(parsed));
  } catch (const std::exception& error) {
    // Any exception from parsing or dispatch becomes an error frame to the sender, and the
    // connection stays open.
    reply(json{{"type", "error"}, {"message", std::string("Internal server error: ") + error.what()}, {"code", "INTERNAL_ERROR"}});
  }
}

void ConversationHub::close_session(const std::string& session_id) {
  std::shared_ptr<Conversation> conversation;
  {
    std::lock_guard lock(impl_->mutex);
    // The id is recorded as closed even if no conversation exists, so a later attach is refused.
    impl_->closed.insert(session_id);
    const auto found = impl_->conversations.find(session_id);
    if (found == impl_->conversations.end()) return;
    conversation = std::move(found->second);
    impl_->conversations.erase(found);
  }
  // The conversation is shut down before its sockets are taken, so frames from the ending turn
  // still reach them. Each socket then gets NOT_FOUND and is closed.
  conversation->shutdown();
  const json gone{{"type", "error"}, {"code", "NOT_FOUND"}, {"message", "The session was deleted."}};
  for (const auto& sink : conversation->take_sinks()) {
    sink->send_frame(gone);
    sink->close();
  }
}

bool ConversationHub::is_running(const std::string& session_id) const {
  const auto conversation = impl_->find(session_id);
  return conversation && conversation->busy();
}

std::string ConversationHub::permission_mode(const std::string& session_id) const {
  const auto conversation = impl_->find(session_id);
  return conversation ? conversation->permission_mode() : std::string("default");
}

void ConversationHub::stop_all() {
  std::map<std::string, std::shared_ptr<Conversation>> conversations;
  std::set<std::string> closed;  // deleted sessions; ids are random, so this only grows by deletions
  {
    std::lock_guard lock(impl_->mutex);
    conversations.swap(impl_->conversations);
  }
  // Every turn is stopped first so all of them end together; shutdown then joins the conversations
  // one at a time.
  for (auto& [id, conversation] : conversations) conversation->stop();
  for (auto& [id, conversation] : conversations) conversation->shutdown("the server stopped");
}

}  // namespace vesper::agent
