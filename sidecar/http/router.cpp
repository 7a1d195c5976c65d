/*
 * Matches request paths against templates registered with add(), comparing both as decoded
 * segments. match() checks one route segment by segment, collecting named parameters and a rank
 * string. dispatch() first finds the smallest rank among matching routes. It then takes the first
 * route of that rank with the request's method, or gathers the other methods for a 405. Exceptions
 * from handlers are turned into JSON error responses.
 */
#include "http/router.h"

#include <iostream>

#include "common/json_reader.h"
#include "http/url.h"

namespace vesper::http {
namespace {

bool is_parameter(const std::string& segment) {
  // At least one character must sit between the braces, so "{}" is treated as a literal segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

void Router::add(std::string method, const std::string& path_template, Handler handler) {
  Route route{std::move(method), {}, std::move(handler)};
  // The decoded result is dereferenced without a check, so every template must decode.
  route.segments = *decoded_segments(path_template);
  routes_.push_back(std::move(route));
}

bool Router::match(const Route& route, const std::vector<std::string>& segments,
                   std::map<std::string, std::string>& params, std::string& rank) {
  // Only equal segment counts can match; "/api/sessions/abc/messages/extra" matches no
  // four-segment template.
  if (route.segments.size() != segments.size()) return false;
  params.clear();
  rank.clear();
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string& pattern = route.segments[i];
    if (is_parameter(pattern)) {
      // The text inside the braces becomes the key: "{id}" against "abc" stores params["id"] =
      // "abc".
      params[pattern.substr(1, pattern.size() - 2)] = segments[i];
      rank.push_back('1');
    } else if (pattern == segments[i]) {
      rank.push_back('0');
    } else {
      return false;
    }
  }
  return true;
}

bool Router::knows_path(const std::string& encoded_path) const {
  auto segments = decoded_segments(encoded_path);
  if (!segments) return false;
  std::map<std::string, std::string> params;
  std::string rank;
  for (const Route& route : routes_) {
    if (match(route, *segments, params, rank)) return true;
  }
  return false;
}

Response Router::dispatch(Request& request) const {
  auto segments = decoded_segments(request.path);
  if (!segments) return error_response(400, "Malformed path", "BAD_REQUEST");

  // Literal-first precedence: among matching templates the one whose first
  // parameter comes latest wins ("0" sorts before "1"). The method is chosen
  // among the most specific templates only, so a literal path answers 405
  // instead of falling through to a parameter route.
  const Route* best = nullptr;
  std::map<std::string, std::string> best_params;
  std::string allowed;
  std::map<std::string, std::string> params;
  std::string rank;
  std::string top_rank;
  for (const Route& route : routes_) {
    // Matching ranks all have the same length, so string order puts the latest first parameter
    // first. For "/api/sessions/batch-delete", the literal route ranks "000" and the "{id}" route
    // ranks "001", so "000" wins.
    if (match(route, *segments, params, rank) && (top_rank.empty() || rank < top_rank)) top_rank = rank;
  }
  for (const Route& route : routes_) {
    if (!match(route, *segments, params, rank) || rank != top_rank) continue;
    if (route.method == request.method) {
      // Among several routes with the same method and top rank, the first one added wins.
      if (!best) {
        best = &route;
        best_params = params;
      }
    } else if (allowed.find(route.method) == std::string::npos) {
      allowed += (allowed.empty() ? "" : ", ") + route.method;
    }
  }
  if (!best) {
    if (!allowed.empty()) {
      Response response = error_response(405, "Method " + request.method + " is not allowed on this path", "METHOD_NOT_ALLOWED");
      response.set_header("Allow", allowed);
      return response;
    }
    return error_response(404, "Not found: " + request.path, "NOT_FOUND");
  }
  // Params are set only once a route is chosen; 404 and 405 answers leave request.params as they
  // were.
  request.params = std::move(best_params);
  try {
    return best->handler(request);
  } catch (const HttpError& error) {
    return error_response(error.status, error.message, error.code);
  } catch (const zelvo::json::JsonReadError& error) {
    // Malformed or mistyped JSON in a handler's input is the client's fault and answers 400.
    return error_response(400, error.what(), "BAD_REQUEST");
  } catch (const nlohmann::json::exception& error) {
    return error_response(400, std::string("Invalid request: ") + error.what(), "BAD_REQUEST");
  } catch (const std::exception& error) {
    // The detail goes only to the log; the 500 body carries a generic message.
    std::cerr << "handler failed for " << request.method << ' ' << request.path << ": " << error.what()
              << '\n';
    return error_response(500, "Internal server error", "INTERNAL_ERROR");
  } catch (...) {
    std::cerr << "handler failed for " << request.method << ' ' << request.path << ": unknown exception\n";
    return error_response(500, "Internal server error", "INTERNAL_ERROR");
  }
}

}  // namespace vesper::http
