// One outgoing HTTP request for the web tools, over libcurl: http and https
// only (redirects included), a bounded number of redirects, a connect and a
// total time-out, a cap on the bytes kept, and a stop request honoured while
// the transfer runs. Nothing about the request is logged.
//
// Threading: any thread.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::agent {
class TurnControl;
}

namespace vesper::agent::tools {

struct WebRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::size_t max_bytes = 5 * 1024 * 1024;
  std::chrono::milliseconds timeout{30000};
  long max_redirects = 5;
  std::string proxy;  // empty: the system's (environment) proxy
  const TurnControl* control = nullptr;
};

struct WebResponse {
  bool ok = false;        // an HTTP answer arrived (any status)
  long status = 0;
  std::string body;
  std::string content_type;
  std::string final_url;
  bool truncated = false;  // the body passed max_bytes and was cut there
  std::string error;       // why no answer arrived; never holds request data
};

WebResponse send_web_request(const WebRequest& request);

// The proxy of the user's network settings when set by hand, else "" (the environment's).
std::string proxy_from_settings(const nlohmann::json& settings);

// "a b&c" -> "a%20b%26c".
std::string url_encode(const std::string& text);

}  // namespace vesper::agent::tools
