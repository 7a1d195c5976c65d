/*
 * Serves one TCP connection as HTTP/1.1. do_read parses a request under size and time limits, and
 * on_read turns failures into a close or an error answer and builds a Request. answer handles that
 * Request on the network thread or posts it to the worker pool. Plain answers go back to the
 * executor through send, whose on_write reads the next request or closes. Streamed answers run
 * their producer on the worker through StreamedBody, which frames chunks and queues writes on the
 * executor. Upgrades hand the socket to a WsSession. Every async step holds a shared_ptr to the
 * session.
 */
#include "http/http_session.h"

#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

#include "http/agent_peers.h"
#include "http/url.h"
#include "ws/ws_transport.h"

namespace vesper::http {

using namespace vesper::net;

namespace {

// A body over 4 MiB gets a 413 and headers over 64 KiB get a 431. A read or write idle for 60 s
// times out and closes the connection.
constexpr std::uint64_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(60);

bool is_loopback(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_loopback()) return true;
  return address.is_v6() && address.to_v6().is_v4_mapped() &&
         asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

// A streamed body may run ahead of a slow client by this much before the
// producer waits; writes that make no progress for this long fail it (a gone
// client, or a server shutting down whose network threads stopped).
constexpr std::size_t kStreamHighWater = 1024 * 1024;
constexpr auto kStreamStallLimit = std::chrono::seconds(10);

// Takes the reason phrase from Beast's table, so 404 gives "HTTP/1.1 404 Not Found\r\n".
std::string status_line(int status) {
  return "HTTP/1.1 " + std::to_string(status) + " " +
         std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(status))) + "\r\n";
}

// Framing headers are dropped because each caller appends its own: chunked encoding for a stream,
// or an explicit Content-Length for a replacement. Two framing headers would conflict.
std::string header_lines(const Response& response, bool keep_alive) {
  std::string lines = "Server: vesper-sidecar\r\n";
  for (const auto& [name, value] : response.headers) {
    if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Transfer-Encoding")) continue;
    lines += name + ": " + value + "\r\n";
  }
  lines += keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  return lines;
}

}  // namespace

// The body writer of a streamed response: pieces are framed as chunks and
// handed to the connection's executor; at most one write is in flight, and
// what arrives meanwhile is sent together with the next one.
class StreamedBody final : public BodyWriter, public std::enable_shared_from_this<StreamedBody> {
 public:
  // The head is built once here, so that begin() can put it ahead of the first chunk or finish()
  // can send it alone.
  StreamedBody(std::shared_ptr<HttpSession> session, const Response& response, bool keep_alive)
      : session_(std::move(session)),
        head_(status_line(response.status) + header_lines(response, keep_alive) + "Transfer-Encoding: chunked\r\n\r\n"),
        streamed_headers_(response.headers),
        keep_alive_(keep_alive) {}

  bool write(std::string_view piece) override {
    std::unique_lock lock(mutex_);
    // Blocks while 1 MiB or more is queued. It returns false after a 10 s stall, after a failed
    // write, or once answer_instead has replaced the stream.
    if (!wait_until(lock, [&] { return failed_ || pending_.size() < kStreamHighWater; }) || failed_ || replaced_) {
      return false;
    }
    // An empty chunk would frame as "0\r\n\r\n", the terminator, and end the body early. So an
    // empty piece is skipped and does not start the response.
    if (piece.empty()) return true;
    begin();
    // Chunk size in hex: a 300-byte piece is framed as "12c\r\n", then the data, then "\r\n".
    char size[24];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    pending_ += size;
    pending_.append(piece);
    pending_ += "\r\n";
    kick();
    return true;
  }

  bool unstarted() const override {
    std::lock_guard lock(mutex_);
    return !started_;
  }

  bool client_left() const override {
    // Nothing is read from the connection while an answer streams, so the
    // end of the client's input shows only to a poll. The descriptor stays
    // open as long as the session this body holds.
    pollfd probe{session_->stream_.socket().native_handle(), POLLRDHUP, 0};
    // A zero timeout makes this a non-blocking check. Only POLLRDHUP is requested, and POLLHUP and
    // POLLERR are reported regardless, so data that is merely waiting to be read does not count.
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
  }

  // Works only before anything was sent. Headers the replacement names win, and the streamed ones
  // fill in the rest. So a text/event-stream Content-Type gives way to the JSON one from
  // error_response.
  void answer_instead(Response replacement) override {
    std::lock_guard lock(mutex_);
    if (started_) return;
    started_ = true;
    replaced_ = true;
    for (const auto& [name, value] : streamed_headers_) {
      const bool named = std::any_of(replacement.headers.begin(), replacement.headers.end(),
                                     [&name = name](const auto& header) { return beast::iequals(header.first, name); });
      if (!named) replacement.headers.emplace_back(name, value);
    }
    pending_ = status_line(replacement.status) + header_lines(replacement, keep_alive_) +
               "Content-Length: " + std::to_string(replacement.body.size()) + "\r\n\r\n" + replacement.body;
    kick();
  }

  // Ends the body and waits until all of it is written; false when it could not be.
  bool finish() {
    std::unique_lock lock(mutex_);
    // A producer that wrote nothing still sends the head followed by an empty chunked body.
    begin();
    // A replacement is framed by its Content-Length, so no chunk terminator follows it.
    if (!replaced_) pending_ += "0\r\n\r\n";
    kick();
    // Succeeds only once no write is in flight and nothing is queued. A 10 s stall counts as a
    // failure, so the connection then closes.
    return wait_until(lock, [&] { return failed_ || (!writing_ && pending_.empty()); }) && !failed_;
  }

 private:
  void begin() {
    if (started_) return;
    started_ = true;
    pending_ = head_ + pending_;
  }

  // Each wait lasts up to 10 s and restarts whenever a write completes. A slow but moving client
  // therefore never fails it. A timeout with the condition still false sets failed_, so later
  // write and finish calls fail at once.
  template <typename Ready>
  bool wait_until(std::unique_lock<std::mutex>& lock, Ready ready) {
    while (!ready()) {
      if (changed_.wait_for(lock, kStreamStallLimit) == std::cv_status::timeout && !ready()) {
        failed_ = true;
        return false;
      }
    }
    return true;
  }

  // Starts a write of everything pending unless one is in flight. Holds mutex_.
  void kick() {
    if (writing_ || pending_.empty() || failed_) return;
    writing_ = true;
    auto data = std::make_shared<std::string>(std::move(pending_));
    pending_.clear();
    asio::post(session_->stream_.get_executor(), [self = shared_from_this(), data] {
      // Each batch gets a 60 s timer, and a client that stops reading makes the write fail.
      self->session_->stream_.expires_after(kReadTimeout);
      asio::async_write(self->session_->stream_, asio::buffer(*data), [self, data](beast::error_code ec, std::size_t) {
        std::lock_guard lock(self->mutex_);
        self->writing_ = false;
        if (ec) self->failed_ = true;
        self->kick();
        self->changed_.notify_all();
      });
    });
  }

  // Keeps the session, and with it the socket, alive while writes are queued or a poll probes the
  // descriptor.
  std::shared_ptr<HttpSession> session_;
  const std::string head_;
  const std::vector<std::pair<std::string, std::string>> streamed_headers_;
  const bool keep_alive_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Bytes not yet handed to a write. All flags below are read and written under mutex_.
  std::string pending_;
  bool started_ = false;
  bool replaced_ = false;
  bool writing_ = false;
  bool failed_ = false;
};

// Header names are lower-cased and repeated fields are joined: two Origin lines "a" and "b" become
// "a, b". The message body is moved out, so it is empty afterwards.
Request to_request(bhttp::request<bhttp::string_body>& message) {
  Request request;
  request.method = std::string(message.method_string());
  Target target = split_target(message.target());
  request.path = std::move(target.path);
  request.query = std::move(target.query);
  for (const auto& field : message) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto [slot, inserted] = request.headers.emplace(std::move(name), std::string(field.value()));
    if (!inserted) slot->second += ", " + std::string(field.value());
  }
  request.body = std::move(message.body());
  return request;
}

// If remote_endpoint fails, the peer is treated as non-loopback. A loopback peer found among the
// agent's commands is downgraded too, so it is not served as the desktop client.
HttpSession::HttpSession(tcp::socket&& socket, const ConnectionContext& context)
    : stream_(std::move(socket)), context_(context) {
  beast::error_code ec;
  const auto endpoint = stream_.socket().remote_endpoint(ec);
  peer_is_loopback_ = !ec && is_loopback(endpoint);
  const auto local = stream_.socket().local_endpoint(ec);
  if (!ec) {
    local_address_ = local.address().to_string();
    local_port_ = local.port();
  }
  // The agent's own commands reach loopback too; they are not the desktop client.
  if (peer_is_loopback_ && loopback_peer_is_agent(endpoint.port(), local_port_)) peer_is_loopback_ = false;
}

void HttpSession::run() {
  // Starts reading on the stream's executor, even when run() is called from another thread.
  asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  // A fresh parser is made for each request because a Beast parser cannot be reused. The limits
  // must be set before the read starts.
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  parser_->header_limit(kMaxHeaderBytes);
  stream_.expires_after(kReadTimeout);
  bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  // A client hanging up, a timeout or a cancel ends the connection quietly, with no answer.
  if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
      ec == asio::error::eof || ec == asio::error::connection_reset) {
    close();
    return;
  }
  // After a 413 the client may still be uploading. Draining instead of closing keeps it from
  // getting a reset before it reads the answer.
  if (ec == bhttp::error::body_limit) {
    drain_before_close_ = true;
    send(error_response(413, "Request body is too large", "TOO_LARGE"), false);
    return;
  }
  if (ec == bhttp::error::header_limit) {
    send(error_response(431, "Request headers are too large", "BAD_REQUEST"), false);
    return;
  }
  if (ec) {
    send(error_response(400, "Malformed HTTP request", "BAD_REQUEST"), false);
    return;
  }
  const bool upgrade = websocket::is_upgrade(parser_->get());
  const bool keep_alive = parser_->get().keep_alive();
  Request request = to_request(parser_->get());
  // The session's connection facts are copied in, because handlers only see the transport-neutral
  // Request.
  request.peer_is_loopback = peer_is_loopback_;
  request.local_address = local_address_;
  request.local_port = local_port_;
  if (upgrade) {
    try_upgrade(request);
  } else {
    answer(std::move(request), keep_alive);
  }
}

void HttpSession::answer(Request request, bool keep_alive) {
  // Requests the pipeline can answer at once are answered on the network thread. The rest go to
  // the worker pool, because they may block.
  if (context_.pipeline.answers_at_once(request)) {
    send(context_.pipeline.handle(request), keep_alive);
    return;
  }
  // The connection reads nothing more until this answer is written, so at
  // most one task per connection waits in the pool.
  auto task = [self = shared_from_this(), request = std::move(request), keep_alive]() mutable {
    Response response = self->context_.pipeline.handle(request);
    if (response.stream) {
      self->stream_response(std::move(response), keep_alive);
      return;
    }
    // Only 5xx answers are logged, with method and path.
    if (response.status >= 500) std::cerr << request.method << ' ' << request.path << " -> " << response.status << '\n';
    // Goes back to the executor because send and on_write use stream_ and pending_response_, which
    // are otherwise touched only there.
    asio::post(self->stream_.get_executor(), [self, response = std::move(response), keep_alive]() mutable {
      self->send(std::move(response), keep_alive);
    });
  };
  // A full pool refuses the task, and the client gets a 503 with Retry-After: 1 instead of
  // waiting.
  if (!context_.workers.try_post(std::move(task))) {
    Response busy = error_response(503, "The server is busy; try again shortly", "SERVER_BUSY");
    busy.set_header("Retry-After", "1");
    send(std::move(busy), keep_alive);
  }
}

// Runs on the worker and may block for as long as the producer does. If the producer throws before
// writing anything, the client gets a 500. If it throws after writing, answer_instead does nothing
// and finish ends the chunks. The next read happens only if every byte was written and the client
// asked for keep-alive.
void HttpSession::stream_response(Response response, bool keep_alive) {
  auto body = std::make_shared<StreamedBody>(shared_from_this(), response, keep_alive);
  try {
    response.stream(*body);
  } catch (const std::exception& error) {
    std::cerr << "streamed answer failed: " << error.what() << '\n';
    body->answer_instead(error_response(500, "Internal server error", "INTERNAL_ERROR"));
  }
  const bool complete = body->finish() && keep_alive;
  asio::post(stream_.get_executor(), [self = shared_from_this(), complete, keep_alive] {
    if (complete) {
      self->do_read();
    } else {
      self->close();
    }
  });
}

void HttpSession::try_upgrade(Request& request) {
  // A refusal is sent and the connection closes. Otherwise the stream's timer is cleared before
  // the socket is released, and the parsed upgrade request goes with it to the WebSocket session.
  UpgradeDecision decision = context_.pipeline.upgrade(request);
  if (decision.refusal) {
    send(std::move(*decision.refusal), false);
    return;
  }
  stream_.expires_never();
  std::make_shared<ws::WsSession>(stream_.release_socket(), decision.channel, context_.sockets)->run(parser_->release());
}

// A handler's Content-Length is kept. For HEAD the body is empty but the length is that of the
// omitted body. prepare_payload would set 0, so the explicit value is set after it.
void HttpSession::send(Response response, bool keep_alive) {
  auto message = std::make_shared<bhttp::response<bhttp::string_body>>();
  message->version(11);
  message->result(static_cast<unsigned>(response.status));
  message->set(bhttp::field::server, "vesper-sidecar");
  std::string explicit_length;
  for (auto& [name, value] : response.headers) {
    if (beast::iequals(name, "Content-Length")) {
      explicit_length = value;  // HEAD: the length of the body that was left out
    } else {
      message->insert(name, value);
    }
  }
  message->body() = std::move(response.body);
  message->keep_alive(keep_alive);
  message->prepare_payload();
  if (!explicit_length.empty()) message->set(bhttp::field::content_length, explicit_length);
  // Holds the message until on_write, because async_write reads from it in place.
  pending_response_ = message;
  bhttp::async_write(stream_, *message,
                     beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep_alive));
}

// After a 413 the connection drains. After a write error or a Connection: close answer it shuts
// down. Otherwise the next request is read.
void HttpSession::on_write(bool keep_alive, beast::error_code ec, std::size_t) {
  pending_response_.reset();
  if (!ec && drain_before_close_) {
    drain();
    return;
  }
  if (ec || !keep_alive) {
    close();
    return;
  }
  do_read();
}

// Half-closes the sending side, then reads and discards input in 64 KiB steps. Each step has a 5 s
// timer. It stops at EOF, an error or a timeout.
void HttpSession::drain() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::seconds(5));
  buffer_.consume(buffer_.size());
  stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code read_ec, std::size_t) {
    if (!read_ec) self->drain();
  });
}

// Only the sending side is shut down here. The socket is closed when the last handler drops the
// session.
void HttpSession::close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace vesper::http
