#pragma once
// Transport-neutral request and response records. Handlers are pure functions
// over these, so they are testable without sockets and keep Beast out of
// widely included headers.

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::http {

struct Request {
  std::string method;                          // upper case: "GET", "POST", ...
  std::string path;                            // raw (still percent-encoded) path, no query
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names lower case
  std::string body;
  bool peer_is_loopback = true;
  std::map<std::string, std::string> params;   // filled by the router from "{name}" segments

  std::string header(const std::string& lower_name) const;
  std::string query_value(const std::string& name, const std::string& fallback = {}) const;
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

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
