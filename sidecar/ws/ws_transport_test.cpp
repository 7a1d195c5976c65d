// The socket transport on its own, over a real loopback connection.

#include "ws/ws_transport.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace vesper::ws {
namespace {

using namespace vesper::net;
using namespace std::chrono_literals;

// Sends far more than the queue limit at once, as a long turn would to a
// client that stopped reading.
class FloodingHandler : public SocketHandler {
 public:
  void on_open(const std::string&, const std::shared_ptr<Outbox>& outbox) override {
    for (std::size_t sent = 0; sent <= 4 * kMaxQueuedBytes; sent += kFrame.size()) outbox->send_text(kFrame);
  }
  void on_text(const std::string&, const std::shared_ptr<Outbox>&, std::string_view) override {}
  void on_close(const std::string&, const Outbox*) override { closed.set_value(); }

  const std::string kFrame = std::string(1024 * 1024, 'x');
  std::promise<void> closed;
};

TEST(WsTransportTest, APeerThatDoesNotReadItsFramesIsDisconnected) {
  asio::io_context server_ioc;
  tcp::acceptor acceptor(server_ioc, {asio::ip::make_address("127.0.0.1"), 0});
  FloodingHandler handler;
  auto closed = handler.closed.get_future();
  std::thread server([&] {
    tcp::socket socket = acceptor.accept();
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> upgrade;
    bhttp::read(socket, buffer, upgrade);
    std::make_shared<WsSession>(std::move(socket), "flood", handler)->run(std::move(upgrade));
    server_ioc.run_for(30s);
  });

  asio::io_context client_ioc;
  websocket::stream<tcp::socket> client(client_ioc);
  client.next_layer().connect(acceptor.local_endpoint());
  client.handshake("127.0.0.1", "/ws/flood");
  // ... and never reads.
  EXPECT_EQ(closed.wait_for(20s), std::future_status::ready);
  server_ioc.stop();
  server.join();
}

}  // namespace
}  // namespace vesper::ws
