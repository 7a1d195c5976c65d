#include "testing/fake_cloud.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "net/beast.h"

namespace vesper::testing {

using namespace vesper::net;
using nlohmann::json;

namespace {

std::string fresh_token() {
  static const char* const digits = "0123456789abcdef";
  std::random_device random;
  std::string token = "fake-token-";
  for (int i = 0; i < 32; ++i) token += digits[random() % 16];
  return token;
}

}  // namespace

struct FakeCloud::Impl {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  unsigned short port = 0;
  std::thread accept_thread;

  mutable std::mutex mutex;
  std::condition_variable stopping_changed;
  bool stopping = false;
  bool hang = false;
  std::vector<CloudRequest> requests;
  std::vector<std::string> issued;
  std::set<std::string> valid_tokens;
  std::vector<std::thread> connections;
  json projects = json::array({
      {{"key", "proj-own-1"}, {"name", "Robotics"}, {"kind", "own"}, {"tenantName", "Acme Labs"}, {"ownerName", "Dev"}},
      {{"key", "proj-shared-2"}, {"name", "Shared Data"}, {"kind", "shared"}, {"tenantName", "Acme Labs"}, {"ownerName", "Kim"}},
  });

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

  // Waits until the server stops; true when it did (the caller just closes).
  void wait_for_stop() {
    std::unique_lock lock(mutex);
    stopping_changed.wait(lock, [&] { return stopping; });
  }

  bool bearer_ok(const CloudRequest& request) {
    const auto found = request.headers.find("authorization");
    if (found == request.headers.end() || found->second.rfind("Bearer ", 0) != 0) return false;
    return valid_tokens.count(found->second.substr(7)) > 0;
  }

  // Answers one request; returns status and body. A null body means "no answer".
  // What a browser test may read back: the requests, passwords blanked out.
  json recorded_for_tests() const {
    json list = json::array();
    for (const CloudRequest& request : requests) {
      json body = json::parse(request.body, nullptr, false);
      if (body.is_object() && body.contains("password")) body["password"] = "[redacted]";
      list.push_back({{"method", request.method}, {"target", request.target}, {"body", body.is_discarded() ? json() : body}});
    }
    return list;
  }

  std::pair<int, std::optional<json>> answer(const CloudRequest& request) {
    std::unique_lock lock(mutex);
    // Controls for tests in another process; not part of the cloud API and never recorded.
    if (request.method == "GET" && request.target == "/_fake/requests") return {200, json{{"requests", recorded_for_tests()}}};
    if (request.method == "POST" && request.target == "/_fake/expire-tokens") {
      valid_tokens.clear();
      return {200, json{{"ok", true}}};
    }
    requests.push_back(request);
    if (hang) return {0, std::nullopt};
    if (request.method == "POST" && request.target == "/v1/auth/login") {
      const json body = json::parse(request.body, nullptr, false);
      const std::string account = body.is_object() ? body.value("account", "") : "";
      const std::string password = body.is_object() ? body.value("password", "") : "";
      if (account == kSlowAccount) return {0, std::nullopt};
      if (account == kTwoFactorAccount) {
        return {401, json{{"error", "TWO_FACTOR_REQUIRED"}, {"message", "SMS verification required"}}};
      }
      if (account != kAccount || password != kPassword) {
        return {401, json{{"error", "LOGIN_FAILED"}, {"message", "Wrong account or password"}}};
      }
      const std::string token = fresh_token();
      issued.push_back(token);
      valid_tokens.insert(token);
      return {200, json{{"token", token},
                        {"account", account},
                        {"tenant", {{"id", "t-100"}, {"name", "Acme Labs"}}},
                        {"env", {{"environment", body.value("environment", "prod")}, {"region", "loopback"}}}}};
    }
    if (request.method == "POST" && request.target == "/v1/auth/logout") {
      const auto found = request.headers.find("authorization");
      if (found != request.headers.end() && found->second.size() > 7) valid_tokens.erase(found->second.substr(7));
      return {204, json()};
    }
    if (request.method == "GET" && request.target == "/v1/projects") {
      if (!bearer_ok(request)) return {401, json{{"error", "TOKEN_EXPIRED"}, {"message", "Sign in again"}}};
      return {200, json{{"projects", projects}}};
    }
    return {404, json{{"error", "NOT_FOUND"}, {"message", "No such cloud route"}}};
  }

  void serve(tcp::socket socket) {
    beast::error_code ec;
    beast::flat_buffer buffer;
    bhttp::request<bhttp::string_body> request;
    bhttp::read(socket, buffer, request, ec);
    if (ec) return;
    CloudRequest recorded{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      recorded.headers[name] = std::string(field.value());
    }
    const auto [status, body] = answer(recorded);
    if (!body) {
      wait_for_stop();
      return;
    }
    bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(status), 11);
    response.keep_alive(false);
    if (status != 204) {
      response.set(bhttp::field::content_type, "application/json");
      response.body() = body->dump();
    }
    response.prepare_payload();
    bhttp::write(socket, response, ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
  }
};

FakeCloud::FakeCloud(unsigned short port) : impl_(std::make_unique<Impl>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeCloud::~FakeCloud() {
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

unsigned short FakeCloud::port() const { return impl_->port; }
std::string FakeCloud::base() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<CloudRequest> FakeCloud::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<std::string> FakeCloud::issued_tokens() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->issued;
}

void FakeCloud::set_projects(json projects) {
  std::lock_guard lock(impl_->mutex);
  impl_->projects = std::move(projects);
}

void FakeCloud::set_hang(bool hang) {
  std::lock_guard lock(impl_->mutex);
  impl_->hang = hang;
}

void FakeCloud::expire_tokens() {
  std::lock_guard lock(impl_->mutex);
  impl_->valid_tokens.clear();
}

}  // namespace vesper::testing
