#pragma once
// The socket channels this server offers: "/ws/{sessionId}" for a stored
// session, served by the conversation hub, and "/ws/adapters/{platform}" for
// the chat-platform bridges (greeting and ping only). Open sockets are capped
// per session and in total. Any thread; never blocks on the disk.

#include <map>
#include <memory>
#include <mutex>

#include "api/services.h"
#include "conversation_hub.h"
#include "util/worker_pool.h"
#include "ws/socket_handler.h"

namespace vesper::ws {

struct SocketLimits {
  std::size_t per_channel = 16;  // windows, tabs and phones on one session
  std::size_t total = 256;
};

class SessionSockets : public SocketHandler {
 public:
  SessionSockets(api::Services& services, agent::ConversationHub& hub, util::WorkerPool& workers,
                 SocketLimits limits = {})
      : services_(services), hub_(hub), workers_(workers), limits_(limits) {}

  void on_open(const std::string& channel, const std::shared_ptr<Outbox>& outbox) override;
  void on_text(const std::string& channel, const std::shared_ptr<Outbox>& outbox, std::string_view text) override;
  void on_close(const std::string& channel, const Outbox* outbox) override;

 private:
  // Counts the socket in; false when a limit is reached.
  bool admit(const std::string& channel, const Outbox* outbox);
  bool open_session(const std::string& channel, const std::shared_ptr<Outbox>& outbox);
  agent::SessionContext context_for(const storage::SessionRecord& record);
  std::shared_ptr<agent::FrameSink> sink_for(const Outbox* outbox);

  api::Services& services_;
  agent::ConversationHub& hub_;
  util::WorkerPool& workers_;
  const SocketLimits limits_;
  std::mutex mutex_;
  std::map<const Outbox*, std::shared_ptr<agent::FrameSink>> sinks_;
  std::map<const Outbox*, std::string> admitted_;
  std::map<std::string, std::size_t> per_channel_;
};

bool is_placeholder_title(const std::string& title);

}  // namespace vesper::ws
