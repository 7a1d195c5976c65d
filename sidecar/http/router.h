#pragma once
// One table of {verb, path template, handler}. Templates are "/"-separated;
// a segment "{name}" captures one decoded path segment. Literal segments win
// over parameters, so "/api/sessions/batch-delete" is never read as an id.
// Thread-safe for dispatch once all routes are added.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/http_message.h"

namespace vesper::http {

using Handler = std::function<Response(Request&)>;

class Router {
 public:
  void add(std::string method, const std::string& path_template, Handler handler);

  // True when some route's template matches the path (any method).
  bool knows_path(const std::string& encoded_path) const;

  // 404 for an unknown path, 405 (with Allow) for a known path and another
  // method; HttpError and JSON errors thrown by handlers become JSON errors.
  Response dispatch(Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  // `rank` holds one character per segment, '0' literal and '1' parameter;
  // a smaller rank is more specific.
  static bool match(const Route& route, const std::vector<std::string>& segments, std::map<std::string, std::string>& params,
                    std::string& rank);

  std::vector<Route> routes_;
};

}  // namespace vesper::http
