#include "adapters/server_address.h"

#include <algorithm>

namespace vesper::adapters {

bool parse_server_url(const std::string& url, ServerAddress& out) {
  const std::string scheme = "ws://";
  if (url.rfind(scheme, 0) != 0) return false;
  std::string rest = url.substr(scheme.size());
  const auto slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  out.base_path = slash == std::string::npos ? "" : rest.substr(slash);
  while (!out.base_path.empty() && out.base_path.back() == '/') out.base_path.pop_back();
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == authority.size()) return false;
  out.host = authority.substr(0, colon);
  out.port = authority.substr(colon + 1);
  return out.port.find_first_not_of("0123456789") == std::string::npos;
}

std::chrono::milliseconds backoff_delay(int attempt) {
  const int capped = std::min(attempt, 5);
  // Attempt 3 gives 1000 << 3 = 8000 ms; attempt 5 would give 32000 ms, which is clipped to 30000.
  return std::min(std::chrono::milliseconds(1000 << capped), std::chrono::milliseconds(30000));
}

}  // namespace vesper::adapters
