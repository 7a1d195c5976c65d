#pragma once
// Accepts TCP connections and starts an HttpSession for each, every
// connection on its own strand. Private to the network layer.

#include <memory>

#include "http/http_session.h"
#include "http/own_listeners.h"
#include "net/beast.h"

namespace vesper::http {

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  // Throws boost::system::system_error when the address cannot be bound.
  Listener(net::asio::io_context& ioc, const net::tcp::endpoint& endpoint, const ConnectionContext& context);

  void run();
  void stop();  // any thread
  net::tcp::endpoint local_endpoint() const { return acceptor_.local_endpoint(); }

 private:
  void do_accept();
  void on_accept(net::beast::error_code ec, net::tcp::socket socket);

  net::asio::io_context& ioc_;
  net::tcp::acceptor acceptor_;
  const ConnectionContext& context_;
  // Keeps the agent's own web requests away from this port.
  std::unique_ptr<OwnListeningPort> own_port_;
};

}  // namespace vesper::http
