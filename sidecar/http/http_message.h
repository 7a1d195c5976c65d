#pragma once
// Transport-neutral request and response records. Handlers are pure functions
// over these, so they are testable without sockets and keep Beast out of
// widely included headers.

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::http {

struct Request {
  std::string method;                          // upper case: "GET", "POST", ...
  std::string path;                            // percent-encoded path, no query; canonical once the pipeline saw it
  std::map<std::string, std::string> query;    // decoded
  // Names lower case; repeated fields joined with ", " as HTTP defines, so a
  // doubled Origin or Host can never equal a single allowed value.
  std::map<std::string, std::string> headers;
  std::string body;
  bool peer_is_loopback = true;
  // The address and port the client connected to (the server's side).
  std::string local_address = "127.0.0.1";
  unsigned short local_port = 0;
  std::map<std::string, std::string> params;   // filled by the router from "{name}" segments

  std::string header(const std::string& lower_name) const;
  bool has_header(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
  std::string query_value(const std::string& name, const std::string& fallback = {}) const;
};

struct Response;

// The body of a streamed answer (server-sent events), written piece by piece
// once the handler has returned. The status line and headers go out with the
// first piece; until then the producer may still answer with a whole
// response instead (an upstream failure keeps its status that way).
class BodyWriter {
 public:
  virtual ~BodyWriter() = default;
  // Sends `piece`, waiting while the client lags far behind; false once the
  // client is gone (the producer should stop).
  virtual bool write(std::string_view piece) = 0;
  // True when nothing was written yet, so answer_instead still works.
  virtual bool unstarted() const = 0;
  // True once the client hung up, known without writing: a producer that
  // waits on something slow (a model thinking) can stop early.
  virtual bool client_left() const = 0;
  // Sends `replacement` (status, headers, body) in place of the stream; the
  // streamed answer's own headers stay unless the replacement names them, so
  // there is one Content-Type.
  virtual void answer_instead(Response replacement) = 0;
};
using BodyProducer = std::function<void(BodyWriter&)>;

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, `body` is ignored and the producer writes the body on a thread
  // of its own, sent with chunked transfer encoding.
  BodyProducer stream;

  void set_header(std::string name, std::string value);
  std::string header(const std::string& name) const;  // case-insensitive lookup
};

Response json_response(int status, const nlohmann::json& body);
Response no_content();
// {"message": message} plus {"error": code} when a code is given.
Response error_response(int status, const std::string& message, const std::string& code = {});

// Thrown by handlers to end a request with a JSON error; the router turns it into a response.
struct HttpError {
  int status;
  std::string message;
  std::string code;
};

// The body as a JSON object; an empty body counts as {}. Throws HttpError 400 otherwise.
nlohmann::json parse_json_object(const Request& request);

}  // namespace vesper::http
