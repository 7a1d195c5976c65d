#pragma once
// One server-side WebSocket connection: accepts the upgrade, reads frames
// and hands them to a SocketHandler, and writes queued frames in order on
// the connection's strand. Private to the network layer.

#include <deque>
#include <memory>
#include <string>

#include "net/beast.h"
#include "ws/socket_handler.h"

namespace vesper::ws {

// A peer that lets this much of our output pile up is not reading: it is
// dropped rather than allowed to hold the memory.
inline constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

class WsSession : public Outbox, public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(net::tcp::socket&& socket, std::string channel, SocketHandler& handler);

  void run(net::bhttp::request<net::bhttp::string_body> upgrade);

  void send_text(std::string text) override;  // any thread
  void close() override;                      // any thread

 private:
  void on_accept(net::beast::error_code ec);
  void do_read();
  void on_read(net::beast::error_code ec, std::size_t bytes);
  void do_write();
  void on_write(net::beast::error_code ec, std::size_t bytes);
  void start_close();
  void drop();
  void finish();

  net::websocket::stream<net::beast::tcp_stream> ws_;
  net::beast::flat_buffer buffer_;
  std::string channel_;
  SocketHandler& handler_;
  std::deque<std::string> queue_;
  std::size_t queued_bytes_ = 0;
  bool open_ = false;
  bool close_requested_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace vesper::ws
