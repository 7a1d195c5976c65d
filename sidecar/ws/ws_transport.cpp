/*
 * Drives one accepted WebSocket through Beast's async calls: run starts the handshake, on_accept
 * reports on_open and starts a read loop that passes each complete message to the handler, and
 * send_text and close hop onto the connection's executor so the queue and flags are touched only
 * there. Writes go one at a time from queue_, the front staying in place until its write
 * completes. A requested close waits for the queue to drain, while a peer whose backlog passes
 * kMaxQueuedBytes is cut without a handshake. finish is guarded to run once and is the only place
 * that reports on_close.
 */
#include "ws/ws_transport.h"

#include <iostream>

namespace vesper::ws {

using namespace vesper::net;

namespace {
constexpr std::size_t kMaxMessageBytes = 32 * 1024 * 1024;  // pasted images travel as data URLs
// A read buffer grown past this by one large message is given back afterwards.
constexpr std::size_t kKeptReadBuffer = 64 * 1024;
}  // namespace

WsSession::WsSession(tcp::socket&& socket, std::string channel, SocketHandler& handler)
    : ws_(std::move(socket)), channel_(std::move(channel)), handler_(handler) {}

void WsSession::run(bhttp::request<bhttp::string_body> upgrade) {
  // Turns off the tcp_stream's own timer, leaving the websocket stream's suggested server timeouts
  // in charge.
  beast::get_lowest_layer(ws_).expires_never();
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A message over 32 MiB fails the read and ends the session through on_read's error path.
  ws_.read_message_max(kMaxMessageBytes);
  ws_.async_accept(upgrade, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
}

void WsSession::on_accept(beast::error_code ec) {
  if (ec) return;
  // Set before on_open so frames the handler sends from on_open pass the open_ check in send_text.
  open_ = true;
  handler_.on_open(channel_, shared_from_this());
  do_read();
}

void WsSession::do_read() {
  ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this()));
}

void WsSession::on_read(beast::error_code ec, std::size_t) {
  if (ec) {
    if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof) {
      std::cerr << "socket " << channel_ << " read failed: " << ec.message() << '\n';
    }
    finish();
    return;
  }
  const std::string text = beast::buffers_to_string(buffer_.data());
  buffer_.consume(buffer_.size());
  // Without this, one 10 MiB image would leave a 10 MiB buffer held for the rest of the
  // connection.
  if (buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
  handler_.on_text(channel_, shared_from_this(), text);
  // Reading stops once finish has run.
  if (!finished_) do_read();
}

void WsSession::send_text(std::string text) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    // Frames sent after a close request or after finish are discarded.
    if (!self->open_ || self->finished_ || self->close_requested_) return;
    self->queued_bytes_ += text.size();
    // With 1 MiB frames, 16 queued reach the limit exactly and the 17th triggers the drop.
    if (self->queued_bytes_ > kMaxQueuedBytes) {
      std::cerr << "socket " << self->channel_ << " is not reading its frames; dropping it\n";
      self->drop();
      return;
    }
    self->queue_.push_back(std::move(text));
    // A size of 1 means no write is in flight; otherwise on_write chains to the next frame.
    if (self->queue_.size() == 1) self->do_write();
  });
}

void WsSession::do_write() {
  ws_.text(true);
  ws_.async_write(asio::buffer(queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
}

void WsSession::on_write(beast::error_code ec, std::size_t) {
  if (ec || finished_) {
    finish();
    return;
  }
  // Bytes count against the limit until their write completes.
  queued_bytes_ -= queue_.front().size();
  queue_.pop_front();
  if (!queue_.empty()) {
    do_write();
  } else if (close_requested_) {
    start_close();
  }
}

void WsSession::close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    if (!self->open_ || self->finished_ || self->close_requested_) return;
    self->close_requested_ = true;
    if (self->queue_.empty()) self->start_close();
  });
}

void WsSession::start_close() {
  if (closing_ || finished_) return;
  closing_ = true;
  // Whatever the close handshake's outcome, the session ends in finish.
  ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

// No close handshake: a peer that does not read would never receive it.
void WsSession::drop() {
  // Closing the socket aborts pending operations, whose handlers then find finished_ set.
  beast::get_lowest_layer(ws_).close();
  finish();
}

void WsSession::finish() {
  if (finished_) return;
  finished_ = true;
  open_ = false;
  // The queue is left alone: a write in flight may still point into it. It
  // goes with this object once the last pending operation has returned.
  handler_.on_close(channel_, this);
}

}  // namespace vesper::ws
