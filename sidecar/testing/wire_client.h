#pragma once
// Test support: a small blocking HTTP and WebSocket client over real sockets
// (Beast). Every read has a time-out so a broken server fails a test instead
// of hanging it.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::testing {

struct WireResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::vector<std::pair<std::string, std::string>> fields;  // every header as received, repeats included (lower-case names)
  std::string body;
  nlohmann::json json() const;
};

WireResponse http_call(const std::string& host, unsigned short port, const std::string& method, const std::string& target,
                       const std::string& body = {}, const std::map<std::string, std::string>& headers = {});

class WsClient {
 public:
  // Throws when the upgrade is refused; `refused_status` then holds the status.
  WsClient(const std::string& host, unsigned short port, const std::string& target);
  ~WsClient();
  void send(const nlohmann::json& frame);
  void send_text(const std::string& text);
  nlohmann::json read();  // throws on time-out or close
  // Reads until a frame of `type` arrives; returns every frame read, that one last.
  std::vector<nlohmann::json> read_until(const std::string& type);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Status of a refused upgrade (e.g. 404, 401), or 101 when it was accepted.
int ws_upgrade_status(const std::string& host, unsigned short port, const std::string& target);

}  // namespace vesper::testing
