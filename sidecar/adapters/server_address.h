#pragma once
// The agent server address of `adapters` mode and its reconnect pacing.

#include <chrono>
#include <string>

namespace vesper::adapters {

struct ServerAddress {
  std::string host;
  std::string port;
  std::string base_path;  // without a trailing "/"
};

// Parses "ws://host:port[/path]"; false for anything else.
bool parse_server_url(const std::string& url, ServerAddress& out);

// 1 s, 2 s, 4 s, … capped at 30 s.
std::chrono::milliseconds backoff_delay(int attempt);

}  // namespace vesper::adapters
