/*
 * One thread accepts connections, and each accepted socket gets its own thread that reads one
 * request, passes it to the handler with a SocketConnection, then shuts down sending. A shared
 * mutex guards the stopping flag, the connection threads and the open socket handles. The
 * destructor uses these to shut sockets down, wake the accept and join every thread.
 */
#include "testing/loopback_http_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>

#include "http/url.h"
#include "net/beast.h"

namespace vesper::testing {

using namespace vesper::net;

struct LoopbackHttpServer::Impl {
  StreamHandler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::thread accept_thread;

  std::mutex mutex;
  bool stopping = false;
  std::vector<std::thread> connections;
  std::set<int> open_sockets;

  class SocketConnection final : public LoopbackConnection {
   public:
    SocketConnection(Impl& server, tcp::socket& socket) : server_(server), socket_(socket) {}
    // Failure comes back as false, not as an exception, so a streaming handler can stop once the
    // client leaves.
    bool write(std::string_view bytes) override {
      beast::error_code ec;
      asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
      return !ec;
    }
    // Bytes are read and dropped one at a time until the read fails, on the client's end of stream
    // or on the destructor's shutdown; the stopping flag tells the two apart.
    bool wait_until_closed() override {
      char byte = 0;
      beast::error_code ec;
      while (!ec) socket_.read_some(asio::buffer(&byte, 1), ec);
      std::lock_guard lock(server_.mutex);
      return !server_.stopping;
    }

   private:
    Impl& server_;
    tcp::socket& socket_;
  };

  void accept_loop() {
    for (;;) {
      tcp::socket socket(ioc);
      beast::error_code ec;
      acceptor.accept(socket, ec);
      // The lock is taken only after accept returns, so the destructor can set stopping while this
      // thread blocks; stopping is checked before the error so the waking connection ends the
      // loop.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      socket.set_option(tcp::no_delay(true), ec);
      // The handle is kept so the destructor can shut this socket down; the thread removes it when
      // serving ends.
      open_sockets.insert(socket.native_handle());
      connections.emplace_back([this, s = std::move(socket)]() mutable {
        const int handle = s.native_handle();
        serve(s);
        std::lock_guard done(mutex);
        open_sockets.erase(handle);
      });
    }
  }

  void serve(tcp::socket& socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    // A request that fails to parse, or whose body exceeds 64 MiB, gets no answer.
    bhttp::read(socket, buffer, parser, ec);
    if (ec) return;
    const auto& request = parser.get();
    ReceivedRequest received{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      // Header names are lower-cased for lookup; a repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      received.headers[name] = std::string(field.value());
    }
    SocketConnection connection(*this, socket);
    handler(received, connection);
    socket.shutdown(tcp::socket::shutdown_send, ec);
  }
};

LoopbackHttpServer::LoopbackHttpServer(StreamHandler handler, unsigned short port) : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // With port 0 the system picks a free port, read back here before the accept thread starts.
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    // Wakes handlers that wait for their client.
    for (int handle : impl_->open_sockets) ::shutdown(handle, SHUT_RDWR);
  }
  // Wakes the blocking accept with one last connection.
  try {
    asio::io_context ioc;
    tcp::socket poke(ioc);
    poke.connect({asio::ip::make_address("127.0.0.1"), impl_->port});
  } catch (const std::exception&) {
  }
  // The accept thread is joined before the list is taken, so no thread can be added after the
  // swap.
  impl_->accept_thread.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(impl_->mutex);
    // Threads are joined outside the lock because each one takes the mutex as it finishes.
    connections.swap(impl_->connections);
  }
  for (std::thread& connection : connections) connection.join();
}

LoopbackHttpServer::StreamHandler LoopbackHttpServer::answering(Handler handler) {
  return [handler = std::move(handler)](const ReceivedRequest& request, LoopbackConnection& connection) {
    const std::optional<CannedReply> reply = handler(request);
    if (reply) {
      connection.write(response_text(*reply));
    } else {
      connection.wait_until_closed();
    }
  };
}

unsigned short LoopbackHttpServer::port() const { return impl_->port; }
std::string LoopbackHttpServer::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

// Example: {204, body ""} gives "HTTP/1.1 204 No Content", any extra headers, then "Connection:
// close" and a blank line, with no Content-Type or Content-Length.
std::string response_text(const CannedReply& reply) {
  std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) + "\r\n";
  if (!reply.body.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  // A 204 or 304 has no body and says nothing about its length.
  if (reply.status != 204 && reply.status != 304) text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  return text + "Connection: close\r\n\r\n" + reply.body;
}

std::map<std::string, std::string> query_of(const std::string& target) { return http::split_target(target).query; }

std::map<std::string, std::string> form_fields(const std::string& body) {
  // The body is parsed as a query, so "a=1&b=2" is read as "/?a=1&b=2".
  return http::split_target("/?" + body).query;
}

}  // namespace vesper::testing
