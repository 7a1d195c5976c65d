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

Request to_request(const bhttp::request<bhttp::string_body>& message, bool peer_is_loopback) {
  Request request;
  request.method = std::string(message.method_string());
  Target target = split_target(message.target());
  request.path = std::move(target.path);
  request.query = std::move(target.query);
  for (const auto& field : message) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    request.headers.emplace(std::move(name), std::string(field.value()));
  }
  request.body = message.body();
  request.peer_is_loopback = peer_is_loopback;
  return request;
}

HttpSession::HttpSession(tcp::socket&& socket, const ConnectionContext& context)
    : stream_(std::move(socket)), context_(context) {
  beast::error_code ec;
  const auto endpoint = stream_.socket().remote_endpoint(ec);
  peer_is_loopback_ = !ec && is_loopback(endpoint);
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
  Request request = to_request(parser_->get(), peer_is_loopback_);
  if (websocket::is_upgrade(parser_->get())) {
    try_upgrade(request);
    return;
  }
  const bool keep_alive = parser_->get().keep_alive();
  Response response = context_.pipeline.handle(request);
  if (response.status >= 500) {
    std::cerr << "" << request.method << ' ' << request.path << " -> " << response.status << '\n';
  }
  send(std::move(response), keep_alive);
}

void HttpSession::try_upgrade(Request& request) {
  const auto segments = decoded_segments(request.path);
  std::string channel;
  if (segments && segments->size() >= 2 && (*segments)[0] == "ws") {
    for (std::size_t i = 1; i < segments->size(); ++i) channel += (i > 1 ? "/" : "") + (*segments)[i];
  }
  if (channel.empty()) {
    send(error_response(404, "Not found: " + request.path, "NOT_FOUND"), false);
    return;
  }
  if (auto refusal = context_.pipeline.refuse_upgrade(request)) {
    send(std::move(*refusal), false);
    return;
  }
  if (!context_.sockets.accepts(channel)) {
    send(error_response(404, "Session not found: " + channel, "NOT_FOUND"), false);
    return;
  }
  stream_.expires_never();
  std::make_shared<ws::WsSession>(stream_.release_socket(), channel, context_.sockets)->run(parser_->release());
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
