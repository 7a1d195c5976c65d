/*
 * http_call opens a socket per call, sends one request and parses one answer. WsClient keeps one
 * WebSocket open across calls, and ws_upgrade_status tries an upgrade only to report its status.
 * Each socket gets a 10-second receive time-out so a stuck read fails.
 */
#include "testing/wire_client.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <stdexcept>

#include "net/beast.h"

namespace vesper::testing {

using namespace vesper::net;

namespace {

// SO_RCVTIMEO makes a blocking receive fail once no data arrives for that long.
void set_read_timeout(tcp::socket& socket, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

}  // namespace

nlohmann::json WireResponse::json() const { return nlohmann::json::parse(body); }

WireResponse http_call(const std::string& host, unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body, const std::map<std::string, std::string>& headers) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address(host), port});
  set_read_timeout(socket, 10);
  bhttp::request<bhttp::string_body> request(bhttp::string_to_verb(method), target, 11);
  request.set(bhttp::field::host, host + ":" + std::to_string(port));
  for (const auto& [name, value] : headers) request.set(name, value);
  if (!body.empty()) request.body() = body;
  request.prepare_payload();
  // A server may answer early (413) and stop reading: still read its answer.
  beast::error_code write_ec;
  // A write error is not checked here; the read below throws if no answer arrives either.
  bhttp::write(socket, request, write_ec);
  beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // A HEAD answer has headers that describe a body it never sends, so the parser must not wait for
  // one.
  parser.skip(method == "HEAD");
  bhttp::read(socket, buffer, parser);
  WireResponse out;
  out.status = static_cast<int>(parser.get().result_int());
  // headers keeps the last value of a repeated name, while fields keeps every one in order.
  for (const auto& field : parser.get()) {
    std::string name(field.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    out.headers[name] = std::string(field.value());
    out.fields.emplace_back(name, std::string(field.value()));
  }
  out.body = parser.get().body();
  return out;
}

struct WsClient::Impl {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};
};

WsClient::WsClient(const std::string& host, unsigned short port, const std::string& target) : impl_(std::make_unique<Impl>()) {
  impl_->ws.next_layer().connect({asio::ip::make_address(host), port});
  set_read_timeout(impl_->ws.next_layer(), 10);
  // The handshake throws when the server does not upgrade.
  impl_->ws.handshake(host + ":" + std::to_string(port), target);
}

WsClient::~WsClient() {
  beast::error_code ec;
  // The error code keeps a failed close from throwing out of the destructor.
  impl_->ws.close(websocket::close_code::normal, ec);
}

void WsClient::send(const nlohmann::json& frame) { send_text(frame.dump()); }

void WsClient::send_text(const std::string& text) {
  impl_->ws.text(true);
  impl_->ws.write(asio::buffer(text));
}

nlohmann::json WsClient::read() {
  beast::flat_buffer buffer;
  impl_->ws.read(buffer);
  return nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
}

std::vector<nlohmann::json> WsClient::read_until(const std::string& type) {
  std::vector<nlohmann::json> frames;
  // At least one frame is read, and any read can throw on time-out or close, which ends the wait.
  do {
    frames.push_back(read());
  } while (frames.back().value("type", "") != type);
  return frames;
}

int ws_upgrade_status(const std::string& host, unsigned short port, const std::string& target) {
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({asio::ip::make_address(host), port});
  set_read_timeout(ws.next_layer(), 10);
  websocket::response_type response;
  beast::error_code ec;
  // The error code keeps a refused upgrade from throwing, so the answer's status is returned
  // either way.
  ws.handshake(response, host + ":" + std::to_string(port), target, ec);
  return static_cast<int>(response.result_int());
}

}  // namespace vesper::testing
