/*
 * Parses Host-style authorities and web origins and decides whether a host name refers to this
 * server. parse_authority lower-cases the host, accepts a bracketed IPv6 literal or host-name
 * characters, and reads an optional port; parse_origin splits off a scheme first.
 * names_this_server tries, in order, loopback names, the connection's local address, the cached
 * LAN addresses, the machine name and finally the public base URL. The LAN address list is shared
 * state, refreshed at most every five seconds under a mutex.
 */
#include "http/server_names.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "common/ascii_case.h"
#include "api/network_addresses.h"

namespace vesper::http {
namespace {

// Interfaces come and go (Wi-Fi, VPN); a few seconds of staleness is harmless.
constexpr auto kAddressRefresh = std::chrono::seconds(5);

bool is_host_name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

std::optional<unsigned short> parse_port(std::string_view digits) {
  // Inputs longer than five digits are rejected before conversion, so the value cannot overflow.
  // "65536" passes this length test and fails the range test below.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

std::string machine_name() {
  char name[256] = {};
  // One byte is held back so the buffer stays NUL-terminated even when the name fills it.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return zelvo::ascii_lower(name);
}

}  // namespace

std::optional<Authority> parse_authority(std::string_view text) {
  Authority result;
  std::string_view rest = text;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    result.host = zelvo::ascii_lower(rest.substr(1, close - 1));
    if (normalized_ip(result.host).empty() || result.host.find(':') == std::string::npos) return std::nullopt;
    rest = rest.substr(close + 1);
  } else {
    const auto colon = rest.find(':');
    result.host = zelvo::ascii_lower(rest.substr(0, colon));
    // rest keeps the colon so the shared port code below can require it; with no colon, rest is
    // empty and there is no port.
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
    // An unbracketed IPv6 literal such as "::1" splits at its first colon into an empty host and
    // fails below.
    if (!std::all_of(result.host.begin(), result.host.end(), is_host_name_char)) return std::nullopt;
    // "Example.COM." becomes "example.com"; a lone "." is kept as is.
    if (result.host.size() > 1 && result.host.back() == '.') result.host.pop_back();
  }
  if (result.host.empty()) return std::nullopt;
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    result.port = parse_port(rest.substr(1));
    if (!result.port) return std::nullopt;
  }
  return result;
}

unsigned short WebOrigin::port() const {
  if (authority.port) return *authority.port;
  // Every scheme other than https defaults to port 80.
  return scheme == "https" ? 443 : 80;
}

std::optional<WebOrigin> parse_origin(std::string_view text) {
  const auto separator = text.find("://");
  // separator == 0 rejects "://host", which has no scheme.
  if (separator == std::string_view::npos || separator == 0) return std::nullopt;
  WebOrigin origin;
  origin.scheme = zelvo::ascii_lower(text.substr(0, separator));
  auto authority = parse_authority(text.substr(separator + 3));
  if (!authority) return std::nullopt;
  origin.authority = std::move(*authority);
  return origin;
}

std::string normalized_ip(const std::string& host) {
  unsigned char bytes[16];
  char text[INET6_ADDRSTRLEN];
  if (::inet_pton(AF_INET, host.c_str(), bytes) == 1) {
    return ::inet_ntop(AF_INET, bytes, text, sizeof text) ? text : "";
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes) != 1) return {};
  static constexpr unsigned char kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // When the first 12 bytes match the prefix, only the last four bytes are printed, in IPv4 form.
  if (std::equal(kMappedPrefix, kMappedPrefix + 12, bytes)) {
    return ::inet_ntop(AF_INET, bytes + 12, text, sizeof text) ? text : "";
  }
  return ::inet_ntop(AF_INET6, bytes, text, sizeof text) ? text : "";
}

bool is_loopback_host(const std::string& host) {
  if (host == "localhost") return true;
  // At least one character must come before ".localhost", so ".localhost" alone does not count.
  if (host.size() > 10 && host.compare(host.size() - 10, 10, ".localhost") == 0) return true;
  const std::string ip = normalized_ip(host);
  return ip == "::1" || ip.rfind("127.", 0) == 0;
}

bool ServerNames::is_own_address(const std::string& ip) const {
  std::lock_guard lock(mutex_);
  const auto now = std::chrono::steady_clock::now();
  // A default time_point means the list was never loaded, which forces a fetch on the first call.
  if (refreshed_ == std::chrono::steady_clock::time_point{} || now - refreshed_ > kAddressRefresh) {
    addresses_ = api::lan_ipv4_addresses();
    refreshed_ = now;
  }
  return std::find(addresses_.begin(), addresses_.end(), ip) != addresses_.end();
}

bool ServerNames::names_this_server(const std::string& host, const Request& request,
                                    const std::function<std::optional<std::string>()>& public_base_url) const {
  // A loopback name is decided here and never falls through to the other checks: it is accepted
  // only from a loopback peer.
  if (is_loopback_host(host)) return request.peer_is_loopback;
  const std::string ip = normalized_ip(host);
  if (!ip.empty() && (ip == normalized_ip(request.local_address) || is_own_address(ip))) return true;
  // Looked up once per process; later changes to the machine name are not seen.
  static const std::string name = machine_name();
  // Only names are compared with the machine name, never IP literals.
  if (ip.empty() && !name.empty() && (host == name || host == name + ".local")) return true;
  // Consulted last, as documented, after every cheaper answer has failed.
  const auto public_url = public_base_url();
  return public_url && host == zelvo::ascii_lower(api::url_host(*public_url));
}

}  // namespace vesper::http
