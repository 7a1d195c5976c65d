#include "models/proxy_target.h"

#include <sstream>

namespace vesper::models {

std::optional<Connection> connection_from_target(const std::string& text) {
  std::istringstream words(text);
  std::string format, base, model, extra;
  // Fewer than three words, or a fourth, fails the parse.
  if (!(words >> format >> base >> model) || (words >> extra)) return std::nullopt;
  const auto parsed = parse_api_format(format);
  if (!parsed || (base.rfind("http://", 0) != 0 && base.rfind("https://", 0) != 0)) return std::nullopt;
  Connection connection;
  connection.format = *parsed;
  connection.base_url = base;
  connection.model = model;
  return connection;
}

}  // namespace vesper::models
