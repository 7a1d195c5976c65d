/*
 * Implements lookups and builders for the transport-neutral request and response records. Request
 * lookups search its maps and return an empty string, or the caller's fallback, when a name is
 * missing. Response headers are an ordered vector searched case-insensitively, so set_header
 * replaces the first match in place and keeps the order. json_response, error_response and
 * no_content build finished responses, while parse_json_object yields an object or throws an
 * HttpError for the router to turn into a 400.
 */
#include "http/http_message.h"

#include <strings.h>

#include "common/json_reader.h"

namespace vesper::http {

std::string Request::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string{} : it->second;
}

std::string Request::query_value(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

// A case-insensitive match keeps one entry per name: setting "content-type" after "Content-Type"
// replaces the value and keeps the existing spelling.
void Response::set_header(std::string name, std::string value) {
  for (auto& [key, existing] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) {
      existing = std::move(value);
      return;
    }
  }
  headers.emplace_back(std::move(name), std::move(value));
}

std::string Response::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return {};
}

Response json_response(int status, const nlohmann::json& body) {
  Response response;
  response.status = status;
  response.set_header("Content-Type", "application/json; charset=utf-8");
  // An indent of -1 gives compact output, and the replace handler puts U+FFFD in place of invalid
  // UTF-8 instead of throwing.
  response.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return response;
}

Response no_content() {
  Response response;
  response.status = 204;
  return response;
}

Response error_response(int status, const std::string& message, const std::string& code) {
  nlohmann::json body = {{"message", message}};
  if (!code.empty()) body["error"] = code;
  return json_response(status, body);
}

nlohmann::json parse_json_object(const Request& request) {
  // A body of only spaces, tabs, CR or LF also counts as empty and gives {}.
  if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
  auto parsed = zelvo::json::parse(request.body);
  if (!parsed.ok()) throw HttpError{400, "Request body is " + parsed.error, "BAD_REQUEST"};
  if (!parsed.value.is_object()) throw HttpError{400, "Request body must be a JSON object", "BAD_REQUEST"};
  return std::move(parsed.value);
}

}  // namespace vesper::http
