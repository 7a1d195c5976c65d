#pragma once
// One HTTP connection: reads requests, answers them through the pipeline,
// and hands WebSocket upgrades on "/ws/{channel}" to the socket handler.
// Private to the network layer.

#include <memory>
#include <optional>

#include "http/request_pipeline.h"
#include "net/beast.h"
#include "util/worker_pool.h"
#include "ws/socket_handler.h"

namespace vesper::http {

struct ConnectionContext {
  const RequestPipeline& pipeline;
  ws::SocketHandler& sockets;
  // Requests that may block are answered here, never on the network threads.
  util::WorkerPool& workers;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(net::tcp::socket&& socket, const ConnectionContext& context);
  void run();

 private:
  void do_read();
  void on_read(net::beast::error_code ec, std::size_t bytes);
  void answer(Request request, bool keep_alive);
  // On the worker thread that handled the request: runs the response's body
  // producer there, then goes back to reading (or closes).
  void stream_response(Response response, bool keep_alive);
  void send(Response response, bool keep_alive);
  void on_write(bool keep_alive, net::beast::error_code ec, std::size_t bytes);
  void try_upgrade(Request& request);
  void close();
  // After an early error answer: read and drop what the client still sends,
  // so closing does not reset the connection before it reads the answer.
  void drain();

  net::beast::tcp_stream stream_;
  net::beast::flat_buffer buffer_;
  std::optional<net::bhttp::request_parser<net::bhttp::string_body>> parser_;
  std::shared_ptr<void> pending_response_;
  const ConnectionContext& context_;
  bool peer_is_loopback_ = false;
  std::string local_address_;
  unsigned short local_port_ = 0;
  bool drain_before_close_ = false;

  friend class StreamedBody;
};

// Converts a Beast request into the transport-neutral form; the body is moved out.
Request to_request(net::bhttp::request<net::bhttp::string_body>& message);

}  // namespace vesper::http
