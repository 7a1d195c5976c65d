#pragma once
// Test support: a real HTTP/1.1 server on 127.0.0.1, the core of every fake
// outside service. Each connection is served on its own thread; one request
// per connection. A handler either returns a whole answer (CannedReply) or
// writes its own bytes (a stream) to the connection. No answer (nullopt)
// keeps the client waiting until it leaves or the server stops, which is how
// fakes play a service that never answers. Stopping the server closes every
// open connection.
//
// Any thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// The client's connection, for handlers that write their own answer.
class LoopbackConnection {
 public:
  virtual ~LoopbackConnection() = default;
  // False once the client is gone or the server stops.
  virtual bool write(std::string_view bytes) = 0;
  // Blocks until the client closes the connection (true) or the server stops (false).
  virtual bool wait_until_closed() = 0;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<std::optional<CannedReply>(const ReceivedRequest&)>;
  using StreamHandler = std::function<void(const ReceivedRequest&, LoopbackConnection&)>;

  explicit LoopbackHttpServer(StreamHandler handler, unsigned short port = 0);  // 0: any free port
  ~LoopbackHttpServer();  // closes open connections and joins every thread
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  // For handlers that answer whole.
  static StreamHandler answering(Handler handler);

  unsigned short port() const;
  std::string base() const;  // "http://127.0.0.1:<port>"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The bytes of a whole HTTP/1.1 answer (Connection: close).
std::string response_text(const CannedReply& reply);

// The decoded query of a request target or URL ("/a?x=1&y=%20" -> {x: "1", y: " "}).
std::map<std::string, std::string> query_of(const std::string& target);
// The decoded fields of an application/x-www-form-urlencoded body.
std::map<std::string, std::string> form_fields(const std::string& body);

}  // namespace vesper::testing
