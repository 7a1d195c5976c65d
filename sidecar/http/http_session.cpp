#include "http/http_session.h"

#include <algorithm>
#include <iostream>

#include "http/url.h"
#include "ws/ws_transport.h"

namespace vesper::http {

using namespace vesper::net;

namespace {

constexpr std::uint64_t kMaxBodyBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(60);

bool is_loopback(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  if (address.is_loopback()) return true;
  return address.is_v6() && address.to_v6().is_v4_mapped() &&
         asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).is_loopback();
}

}  // namespace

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
}

void HttpSession::run() {
  asio::dispatch(stream_.get_executor(), beast::bind_front_handler(&HttpSession::do_read, shared_from_this()));
}

void HttpSession::do_read() {
  parser_.emplace();
  parser_->body_limit(kMaxBodyBytes);
  parser_->header_limit(kMaxHeaderBytes);
  stream_.expires_after(kReadTimeout);
  bhttp::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
}

void HttpSession::on_read(beast::error_code ec, std::size_t) {
  if (ec == bhttp::error::end_of_stream || ec == asio::error::operation_aborted || ec == beast::error::timeout ||
      ec == asio::error::eof || ec == asio::error::connection_reset) {
    close();
    return;
  }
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
  if (context_.pipeline.answers_at_once(request)) {
    send(context_.pipeline.handle(request), keep_alive);
    return;
  }
  // The connection reads nothing more until this answer is written, so at
  // most one task per connection waits in the pool.
  auto task = [self = shared_from_this(), request = std::move(request), keep_alive]() mutable {
    Response response = self->context_.pipeline.handle(request);
    if (response.status >= 500) std::cerr << request.method << ' ' << request.path << " -> " << response.status << '\n';
    asio::post(self->stream_.get_executor(), [self, response = std::move(response), keep_alive]() mutable {
      self->send(std::move(response), keep_alive);
    });
  };
  if (!context_.workers.try_post(std::move(task))) {
    Response busy = error_response(503, "The server is busy; try again shortly", "SERVER_BUSY");
    busy.set_header("Retry-After", "1");
    send(std::move(busy), keep_alive);
  }
}

void HttpSession::try_upgrade(Request& request) {
  UpgradeDecision decision = context_.pipeline.upgrade(request);
  if (decision.refusal) {
    send(std::move(*decision.refusal), false);
    return;
  }
  stream_.expires_never();
  std::make_shared<ws::WsSession>(stream_.release_socket(), decision.channel, context_.sockets)->run(parser_->release());
}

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
  pending_response_ = message;
  bhttp::async_write(stream_, *message,
                     beast::bind_front_handler(&HttpSession::on_write, shared_from_this(), keep_alive));
}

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

void HttpSession::drain() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  stream_.expires_after(std::chrono::seconds(5));
  buffer_.consume(buffer_.size());
  stream_.async_read_some(buffer_.prepare(64 * 1024), [self = shared_from_this()](beast::error_code read_ec, std::size_t) {
    if (!read_ec) self->drain();
  });
}

void HttpSession::close() {
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace vesper::http
