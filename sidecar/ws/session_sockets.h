#pragma once
// The socket channels this server offers: "/ws/{sessionId}" for a stored
// session, served by the conversation hub, and "/ws/adapters/{platform}" for
// the chat-platform bridges (greeting and ping only). Any thread.

#include <map>
#include <memory>
#include <mutex>

#include "api/services.h"
#include "conversation_hub.h"
#include "ws/socket_handler.h"

namespace vesper::ws {

class SessionSockets : public SocketHandler {
 public:
  SessionSockets(api::Services& services, agent::ConversationHub& hub) : services_(services), hub_(hub) {}

  bool accepts(const std::string& channel) const override;
  void on_open(const std::string& channel, const std::shared_ptr<Outbox>& outbox) override;
  void on_text(const std::string& channel, const std::shared_ptr<Outbox>& outbox, std::string_view text) override;
  void on_close(const std::string& channel, const Outbox* outbox) override;

 private:
  agent::SessionContext context_for(const storage::SessionRecord& record);
  std::shared_ptr<agent::FrameSink> sink_for(const Outbox* outbox);

  api::Services& services_;
  agent::ConversationHub& hub_;
  std::mutex mutex_;
  std::map<const Outbox*, std::shared_ptr<agent::FrameSink>> sinks_;
};

bool is_placeholder_title(const std::string& title);

}  // namespace vesper::ws
