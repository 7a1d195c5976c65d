#pragma once
// What a WebSocket connection talks to. The transport owns the socket and a
// write queue; the handler owns the meaning of frames. Beast-free.

#include <memory>
#include <string>
#include <string_view>

namespace vesper::ws {

// One open socket's outgoing side. Any thread; frames keep their order.
class Outbox {
 public:
  virtual ~Outbox() = default;
  virtual void send_text(std::string text) = 0;
  // Closes once the frames queued so far are written.
  virtual void close() = 0;
};

class SocketHandler {
 public:
  virtual ~SocketHandler() = default;
  // `channel` is the decoded rest of the path ("/ws/{channel}"). A channel
  // the handler does not serve is answered and closed in on_open, so the
  // client learns why. Called on the network threads: must not block.
  virtual void on_open(const std::string& channel, const std::shared_ptr<Outbox>& outbox) = 0;
  virtual void on_text(const std::string& channel, const std::shared_ptr<Outbox>& outbox, std::string_view text) = 0;
  virtual void on_close(const std::string& channel, const Outbox* outbox) = 0;
};

}  // namespace vesper::ws
