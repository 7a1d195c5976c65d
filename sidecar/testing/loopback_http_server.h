#pragma once
// Test support: a real HTTP/1.1 server on 127.0.0.1 for the fakes of outside
// services. Each connection is served on its own thread; one request per
// connection. The handler decides the answer; no answer (nullopt) keeps the
// client waiting until the server stops, which is how fakes play a service
// that never answers.
//
// Any thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vesper::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

struct CannedReply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<std::optional<CannedReply>(const ReceivedRequest&)>;

  explicit LoopbackHttpServer(Handler handler, unsigned short port = 0);  // 0: any free port
  ~LoopbackHttpServer();  // releases waiting clients and joins every thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  unsigned short port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The decoded query of a request target or URL ("/a?x=1&y=%20" -> {x: "1", y: " "}).
std::map<std::string, std::string> query_of(const std::string& target);
// The decoded fields of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> form_fields(const std::string& body);

}  // namespace vesper::testing
