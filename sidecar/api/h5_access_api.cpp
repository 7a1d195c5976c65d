// H5 (browser) access: turning it on and off, the token, the public address.
// Tokens appear only in the enable/regenerate answers, never in logs.

#include <algorithm>
#include <iostream>

#include "api/network_addresses.h"
#include "api/routes.h"
#include "http/access.h"

namespace vesper::api {

using nlohmann::json;

namespace {

// The addresses other devices can open: every LAN address when listening on
// all interfaces, the one address when bound to a LAN address, none on loopback.
json reachable_addresses(const ServerInfo& info, const std::vector<std::string>& lan) {
  json urls = json::array();
  auto add = [&](const std::string& host) { urls.push_back("http://" + host + ":" + std::to_string(info.port)); };
  if (info.host == "0.0.0.0" || info.host == "::") {
    for (const std::string& address : lan) add(address);
  } else if (std::find(lan.begin(), lan.end(), info.host) != lan.end()) {
    add(info.host);
  }
  return urls;
}

json diagnostics_for(const storage::H5Settings& settings, const ServerInfo& info) {
  const std::vector<std::string> addresses = lan_ipv4_addresses();
  const std::string stored = settings.public_base_url.value_or("");
  json diagnostics = {{"storedHostStaleness", host_staleness(stored, addresses)},
                      {"storedPublicBaseUrl", stored.empty() ? json(nullptr) : json(stored)},
                      {"lanAddresses", reachable_addresses(info, addresses)}};
  // suggestedHost is left out entirely when no LAN address is found.
  if (!addresses.empty()) diagnostics["suggestedHost"] = addresses.front();
  return diagnostics;
}

// With VESPER_H5_AUTO_PUBLIC_URL the first LAN address becomes the public
// address when none is stored yet.
void fill_public_url(Services& services) {
  // This returns unless the option is on and no address is stored, so enable never overwrites a
  // stored public address.
  if (!services.info.auto_public_url || services.h5.settings().public_base_url) return;
  const std::vector<std::string> addresses = lan_ipv4_addresses();
  if (addresses.empty()) return;
  // The filled address uses plain http and the server's own port.
  services.h5.set_public_base_url("http://" + addresses.front() + ":" + std::to_string(services.info.port));
}

std::optional<std::string> checked_public_url(const json& body) {
  if (!body.contains("publicBaseUrl")) throw http::HttpError{400, "Field publicBaseUrl is required", "BAD_REQUEST"};
  const json& value = body["publicBaseUrl"];
  // null clears the stored address. The member itself must be present, so a body without it is a
  // 400, not a clear.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw http::HttpError{400, "Field publicBaseUrl must be a string or null", "BAD_REQUEST"};
  std::string url = value.get<std::string>();
  // Spaces and tabs are trimmed from both ends. A text of only blanks ends up empty and clears the
  // address too.
  url.erase(0, url.find_first_not_of(" \t"));
  url.erase(url.find_last_not_of(" \t") + 1);
  if (url.empty()) return std::nullopt;
  if ((url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) || url_host(url).empty()) {
    throw http::HttpError{400, "The public address must be an http:// or https:// URL", "BAD_REQUEST"};
  }
  while (url.size() > 1 && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

void add_h5_access_routes(http::Router& router, Services& services) {
  router.add("GET", "/api/h5-access", [&services](http::Request&) {
    const storage::H5Settings settings = services.h5.settings();
    return http::json_response(200, {{"settings", settings.to_json()}, {"diagnostics", diagnostics_for(settings, services.info)}});
  });

  router.add("POST", "/api/h5-access/enable", [&services](http::Request&) {
    // The new token goes only into this answer; the log line below names the event without it.
    const std::string token = services.h5.enable();
    fill_public_url(services);
    std::cout << "H5 access enabled\n" << std::flush;
    return http::json_response(200, {{"settings", services.h5.settings().to_json()}, {"token", token}});
  });

  router.add("POST", "/api/h5-access/disable", [&services](http::Request&) {
    services.h5.disable();
    std::cout << "H5 access disabled\n" << std::flush;
    return http::json_response(200, {{"settings", services.h5.settings().to_json()}});
  });

  router.add("POST", "/api/h5-access/regenerate", [&services](http::Request&) {
    // The regenerated token is returned once, in this answer only.
    const std::string token = services.h5.regenerate();
    return http::json_response(200, {{"settings", services.h5.settings().to_json()}, {"token", token}});
  });

  router.add("PUT", "/api/h5-access", [&services](http::Request& request) {
    services.h5.set_public_base_url(checked_public_url(http::parse_json_object(request)));
    return http::json_response(200, {{"settings", services.h5.settings().to_json()}});
  });

  router.add("POST", "/api/h5-access/verify", [&services](http::Request& request) {
    // An empty token is refused without calling verify, and a wrong one gets the same 401.
    const std::string token = http::AccessPolicy::presented_token(request);
    if (token.empty() || !services.h5.verify(token)) {
      throw http::HttpError{401, "Unauthorized: the H5 access token is not valid", "UNAUTHORIZED"};
    }
    return http::json_response(200, {{"ok", true}});
  });
}

}  // namespace vesper::api
