/*
 * Typed readers for request values. query_count rejects any leftover or stray character with a 400
 * HttpError. The string readers leave type checks to JsonReader. secret_view gives plain secrets
 * only to loopback peers.
 */
#include "api/request_values.h"

#include <charconv>

#include "common/json_reader.h"
#include "http/access.h"

namespace vesper::api {

std::size_t query_count(const http::Request& request, const std::string& name, std::size_t fallback) {
  auto it = request.query.find(name);
  if (it == request.query.end() || it->second.empty()) return fallback;
  std::size_t value = 0;
  const char* end = it->second.data() + it->second.size();
  auto [ptr, ec] = std::from_chars(it->second.data(), end, value);
  // The ptr != end check rejects trailing text, so "12abc" fails even though 12 parses. For an
  // unsigned type, from_chars takes no sign, so "-1" and "+5" fail too, as does a value past
  // size_t.
  if (ec != std::errc() || ptr != end) throw http::HttpError{400, "Query parameter " + name + " must be a non-negative integer", "BAD_REQUEST"};
  return value;
}

std::string required_string(const nlohmann::json& body, const std::string& field) {
  return zelvo::json::JsonReader(body)[field].string();
}

std::string optional_string(const nlohmann::json& body, const std::string& field) {
  return zelvo::json::JsonReader(body)[field].string_or("");
}

providers::SecretView secret_view(const http::Request& request) {
  return http::AccessPolicy::is_local_peer(request) ? providers::SecretView::plain : providers::SecretView::masked;
}

}  // namespace vesper::api
