#pragma once
// One blocking HTTP exchange with the cloud over libcurl. Every call has a
// connect time-out and a total time-out; only http and https are spoken,
// redirects are never followed (they could carry the password elsewhere),
// and nothing about the exchange is logged. Any thread.

#include <chrono>
#include <string>
#include <vector>

namespace vesper::cloud {

struct HttpExchange {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;                  // sent when not empty
  std::chrono::milliseconds connect_timeout{5000};
  std::chrono::milliseconds total_timeout{20000};
};

enum class Transport {
  ok,           // an HTTP answer arrived (any status)
  unreachable,  // time-out, refused connection, unknown host: the cloud could not be reached in time
  failed,       // anything else (TLS, protocol)
};

struct HttpOutcome {
  Transport transport = Transport::failed;
  long status = 0;
  std::string body;
  std::string error;  // libcurl's description when transport != ok; never holds request data
};

HttpOutcome perform(const HttpExchange& exchange);

}  // namespace vesper::cloud
