/*
 * Accepts TCP connections and starts an HttpSession for each, every socket on its own strand. The
 * constructor binds and listens immediately and registers the bound port with OwnListeningPort.
 * run() starts an accept loop in which each on_accept queues the next accept while the acceptor is
 * open. stop() closes the acceptor on its strand, which ends the loop through operation_aborted.
 */
#include "http/listener.h"

#include <iostream>

namespace vesper::http {

using namespace vesper::net;

Listener::Listener(asio::io_context& ioc, const tcp::endpoint& endpoint, const ConnectionContext& context)
    : ioc_(ioc), acceptor_(asio::make_strand(ioc)), context_(context) {
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen(asio::socket_base::max_listen_connections);
  // The port is read back after bind, so an endpoint with port 0 registers the port the system
  // actually chose.
  own_port_ = std::make_unique<OwnListeningPort>(acceptor_.local_endpoint().port());
}

void Listener::run() { do_accept(); }

void Listener::stop() {
  asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
    beast::error_code ec;
    self->acceptor_.close(ec);
  });
}

void Listener::do_accept() {
  acceptor_.async_accept(asio::make_strand(ioc_), beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
}

void Listener::on_accept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    std::cerr << "accept failed: " << ec.message() << '\n';
  } else {
    std::make_shared<HttpSession>(std::move(socket), context_)->run();
  }
  if (acceptor_.is_open()) do_accept();
}

}  // namespace vesper::http
