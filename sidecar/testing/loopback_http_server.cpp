#include "testing/loopback_http_server.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "http/url.h"
#include "net/beast.h"

namespace vesper::testing {

using namespace vesper::net;

struct LoopbackHttpServer::Impl {
  Handler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::thread accept_thread;

  std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  std::vector<std::thread> connections;

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
    }
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    bhttp::read(socket, buffer, request, ec);
    if (ec) return;
    ReceivedRequest received{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      received.headers[name] = std::string(field.value());
    }
    const std::optional<CannedReply> reply = handler(received);
    if (!reply) {
      std::unique_lock lock(mutex);
      stopping_changed.wait(lock, [&] { return stopping; });
      return;
    }
    bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply->status), 11);
    response.keep_alive(false);
    if (!reply->body.empty()) response.set(bhttp::field::content_type, reply->content_type);
    for (const auto& [name, value] : reply->headers) response.set(name, value);
    response.body() = reply->body;
    response.prepare_payload();
    bhttp::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stopping_changed.notify_all();
  // Wake the blocking accept with one last connection.
  try {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    poke.connect({asio::ip::make_address("127.0.0.1"), impl_->port});
  } catch (const std::exception&) {
  }
  impl_->accept_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  for (std::thread& connection : connections) connection.join();
}

unsigned short LoopbackHttpServer::port() const { return impl_->port; }
std::string LoopbackHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::map<std::string, std::string> query_of(const std::string& target) { return http::split_target(target).query; }

std::map<std::string, std::string> form_fields(const std::string& body) {
  return http::split_target("/?" + body).query;
}

}  // namespace vesper::testing
