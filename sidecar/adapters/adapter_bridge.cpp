/*
 * Keeps one WebSocket link to the agent server open until SIGINT or SIGTERM, and discards every
 * message it receives. run_adapters parses the server URL and runs a Bridge on a single
 * io_context. The Bridge chains resolve, TCP connect, handshake and an endless read. Any failure
 * on that chain goes to retry, which waits a back-off delay and starts again at connect. stop sets
 * a flag, cancels the timer and closes the socket, so each pending handler ends without scheduling
 * another attempt.
 */
#include "adapters/adapter_bridge.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "net/beast.h"

namespace vesper::adapters {

using namespace vesper::net;

namespace {

// One connection attempt after another; each reads until the server goes away.
class Bridge : public std::enable_shared_from_this<Bridge> {
 public:
  Bridge(asio::io_context& ioc, ServerAddress address, std::string platform)
      : ioc_(ioc), resolver_(ioc), timer_(ioc), address_(std::move(address)), platform_(std::move(platform)) {}

  void start() { connect(); }
  void stop() {
    stopping_ = true;
    timer_.cancel();
    if (ws_) {
      beast::error_code ec;
      beast::get_lowest_layer(*ws_).socket().close(ec);
    }
  }

 private:
  // The shell prefixes every line with the platform when it echoes our output.
  void log(const std::string& line) { std::cout << line << '\n' << std::flush; }

  void connect() {
    if (stopping_) return;
    // Each attempt gets a fresh stream: emplace destroys the previous one, so a failed or closed
    // socket is never reused.
    ws_.emplace(ioc_);
    resolver_.async_resolve(address_.host, address_.port, [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
      if (ec) return self->retry("resolve failed: " + ec.message());
      // This 5 s limit covers only the TCP connect; handshake clears it and leaves timing to the
      // WebSocket's own timeouts.
      beast::get_lowest_layer(*self->ws_).expires_after(std::chrono::seconds(5));
      beast::get_lowest_layer(*self->ws_).async_connect(results, [self](beast::error_code connect_ec, const tcp::endpoint&) {
        if (connect_ec) return self->retry("server not reachable: " + connect_ec.message());
        self->handshake();
      });
    });
  }

  void handshake() {
    beast::get_lowest_layer(*ws_).expires_never();
    ws_->set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
    // With base_path "/api" and platform "chat", the target is "/api/ws/adapters/chat".
    const std::string target = address_.base_path + "/ws/adapters/" + platform_;
    // The server's keep-alive pings (answered by Beast) notice a dead link.
    ws_->async_handshake(address_.host + ":" + address_.port, target, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->retry("handshake failed: " + ec.message());
      // A successful handshake resets the back-off, so the next failure waits 1 s again.
      self->attempt_ = 0;
      self->log("connected to the agent server");
      self->read();
    });
  }

  void read() {
    ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->retry("connection closed: " + ec.message());
      self->buffer_.consume(self->buffer_.size());
      self->read();
    });
  }

  void retry(const std::string& why) {
    if (stopping_) return;
    // attempt_ counts consecutive failures, and from the sixth failure on each wait is 30 s.
    const auto delay = backoff_delay(attempt_++);
    log(why + "; retrying in " + std::to_string(delay.count() / 1000) + " s");
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      // stop cancels the timer, which completes the wait with an error, so no reconnect follows.
      if (!ec) self->connect();
    });
  }

  asio::io_context& ioc_;
  tcp::resolver resolver_;
  asio::steady_timer timer_;
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  ServerAddress address_;
  std::string platform_;
  int attempt_ = 0;
  bool stopping_ = false;
};

}  // namespace

int run_adapters(const CommandLine& command) {
  const char* url_env = std::getenv("ADAPTER_SERVER_URL");
  // An unset or empty variable falls back to the local default address.
  const std::string url = url_env && *url_env ? url_env : "ws://127.0.0.1:3456";
  ServerAddress address;
  if (!parse_server_url(url, address)) {
    std::cerr << "ADAPTER_SERVER_URL is not a ws://host:port address: " << url << '\n';
    return 2;
  }
  std::cout << "starting; agent server " << url << '\n'
            << "no " << command.platform
            << " platform connection is made by this build: the bridge only keeps the server link\n"
            << std::flush;
  asio::io_context ioc;
  // The Bridge is held by shared_ptr because every handler keeps it alive through
  // shared_from_this.
  auto bridge = std::make_shared<Bridge>(ioc, address, command.platform);
  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  // ioc and bridge are captured by reference; both live in this frame, which ioc.run keeps open
  // until the context stops.
  signals.async_wait([&](beast::error_code, int) {
    std::cout << "stopping\n" << std::flush;
    bridge->stop();
    // ioc.stop makes run return even while handlers are still pending.
    ioc.stop();
  });
  bridge->start();
  ioc.run();
  return 0;
}

}  // namespace vesper::adapters
