#pragma once
// This machine's addresses, for suggesting the LAN host phones should use.

#include <string>
#include <vector>

namespace vesper::api {

// IPv4 addresses of interfaces that are up, loopback excluded.
std::vector<std::string> lan_ipv4_addresses();

// "ok", "unreachable" (an IP literal not bound here), "proxy" (a host name
// other than localhost), or "none" when no address is stored.
std::string host_staleness(const std::string& public_base_url, const std::vector<std::string>& local_addresses);

// The host of an "http(s)://host[:port]/..." address, or "".
std::string url_host(const std::string& url);

}  // namespace vesper::api
