#include "models/wire_endpoint.h"

namespace vesper::models {
namespace {

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string trimmed_base(std::string base) {
  while (!base.empty() && (base.back() == '/' || base.back() == ' ')) base.pop_back();
  while (!base.empty() && base.front() == ' ') base.erase(base.begin());
  return base;
}

}  // namespace

std::string endpoint_url(const Connection& connection) {
  const std::string base = trimmed_base(connection.base_url);
  switch (connection.format) {
    case ApiFormat::hollin:
      if (ends_with(base, "/v1/messages")) return base;
      return base + (ends_with(base, "/v1") ? "/messages" : "/v1/messages");
    case ApiFormat::openai_chat:
      return ends_with(base, "/chat/completions") ? base : base + "/chat/completions";
    case ApiFormat::openai_responses:
      return ends_with(base, "/responses") ? base : base + "/responses";
  }
  return base;
}

std::vector<std::string> request_headers(const Connection& connection) {
  std::vector<std::string> headers{"Content-Type: application/json", "Accept: text/event-stream"};
  if (connection.format == ApiFormat::hollin) {
    headers.emplace_back("anthropic-version: 2023-06-01");
    if (!connection.api_key.empty()) headers.push_back("x-api-key: " + connection.api_key);
    if (!connection.auth_token.empty()) headers.push_back("Authorization: Bearer " + connection.auth_token);
    return headers;
  }
  const std::string& credential = connection.auth_token.empty() ? connection.api_key : connection.auth_token;
  if (!credential.empty()) headers.push_back("Authorization: Bearer " + credential);
  return headers;
}

std::string displayable_address(const std::string& url) {
  std::string shown = trimmed_base(url);
  const auto cut = shown.find_first_of("?#");
  if (cut != std::string::npos) shown.erase(cut);
  const auto scheme_end = shown.find("://");
  const auto authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto authority_end = shown.find('/', authority_start);
  const auto at = shown.rfind('@', authority_end == std::string::npos ? shown.size() : authority_end);
  if (at != std::string::npos && at >= authority_start) shown.erase(authority_start, at + 1 - authority_start);
  return shown;
}

}  // namespace vesper::models
