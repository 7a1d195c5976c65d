/*
 * Speaks the cloud's account API through perform(). Sign-in, sign-out and project listing each
 * check the base address, send one HTTP exchange and turn the outcome into a CloudResult. The
 * transport result is mapped first: unreachable becomes ROUTE_TIMEOUT and other failures
 * CLOUD_ERROR. Only then are the status and JSON body read. refused_base applies
 * checked_cloud_base, the same test used on typed addresses, to whatever address the client holds.
 */
#include "cloud/cloud_client.h"

#include <algorithm>

#include "common/ascii_case.h"
#include "cloud/cloud_http.h"

namespace vesper::cloud {
namespace {

using nlohmann::json;

// "localhost", "[::1]" or a dotted 127.x.y.z address (and nothing that merely begins so).
bool loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.rfind("127.", 0) != 0 || host.find_first_not_of("0123456789.") != std::string::npos) return false;
  return std::count(host.begin(), host.end(), '.') == 3 && host.find("..") == std::string::npos && host.back() != '.';
}

std::string text_or(const json& object, const char* field, const std::string& fallback) {
  // A missing field, a non-string value or a parent that is not an object all give the fallback.
  if (object.is_object() && object.contains(field) && object[field].is_string()) return object[field].get<std::string>();
  return fallback;
}

json text_or_null(const json& object, const char* field) {
  if (object.is_object() && object.contains(field)) {
    if (object[field].is_string()) return object[field];
    // Integer ids are turned into text, so 42 becomes "42" and the tenant id is text or null
    // whatever the cloud sends.
    if (object[field].is_number_integer()) return std::to_string(object[field].get<long long>());
  }
  return nullptr;
}

CloudError unreachable(const std::string& base, const HttpOutcome& outcome) {
  return {"ROUTE_TIMEOUT", "The cloud at " + base + " did not answer in time (" + outcome.error + ")."};
}

// An answer that is neither success nor a known refusal.
CloudError unexpected(const std::string& base, const HttpOutcome& outcome) {
  // After a transport failure only libcurl's description is shown, since no status arrived.
  if (outcome.transport != Transport::ok) return {"CLOUD_ERROR", "The cloud request failed: " + outcome.error};
  return {"CLOUD_ERROR", "The cloud at " + base + " answered with status " + std::to_string(outcome.status) + "."};
}

json parsed_object(const std::string& body) {
  // Parsing with exceptions off turns a malformed body into a non-object, so an empty object comes
  // back and every field lookup falls to its default.
  json value = json::parse(body, nullptr, false);
  return value.is_object() ? value : json::object();
}

}  // namespace

CloudResult<std::string> checked_cloud_base(const std::string& text) {
  const auto invalid = [&](const std::string& why) {
    return CloudResult<std::string>{{}, CloudError{"INVALID_CLOUD_BASE", "Invalid cloud address " + text + ": " + why}};
  };
  std::string base = text;
  while (!base.empty() && base.back() == '/') base.pop_back();
  const auto scheme_end = base.find("://");
  if (scheme_end == std::string::npos) return invalid("it must begin with https://");
  const std::string scheme = zelvo::ascii_lower(base.substr(0, scheme_end));
  const std::string rest = base.substr(scheme_end + 3);
  // The authority ends at the first path, query or fragment mark.
  const std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string::npos) return invalid("it needs a host and no user name");
  if (base.find_first_of(" \t\r\n") != std::string::npos) return invalid("it contains white space");
  std::string host = zelvo::ascii_lower(authority);
  // Drops the port, so "localhost:8080" gives "localhost", while a bracketed IPv6 host keeps its
  // brackets, so "[::1]:9000" gives "[::1]".
  if (host.front() != '[') host = host.substr(0, host.find(':'));
  else host = host.substr(0, host.find(']') + 1);
  if (scheme == "https") return {base, std::nullopt};
  if (scheme == "http" && loopback_host(host)) return {base, std::nullopt};
  return invalid("only https is allowed (plain http only to this computer)");
}

std::optional<CloudError> CloudClient::refused_base() const {
  return checked_cloud_base(base_).error;
}

CloudResult<SignIn> CloudClient::sign_in(const std::string& account, const std::string& password,
                                         const std::string& environment) const {
  if (auto refused = refused_base()) return {{}, std::move(refused)};
  HttpExchange exchange{"POST", base_ + "/v1/auth/login", {"Content-Type: application/json", "Accept: application/json"},
                        json{{"account", account}, {"password", password}, {"environment", environment}}.dump(),
                        timeouts_.connect, timeouts_.total};
  const HttpOutcome outcome = perform(exchange);
  // The request body held the password; drop it now rather than when the frame ends.
  std::fill(exchange.body.begin(), exchange.body.end(), '\0');

  if (outcome.transport == Transport::unreachable) return {{}, unreachable(base_, outcome)};
  if (outcome.transport != Transport::ok) return {{}, unexpected(base_, outcome)};
  const json answer = parsed_object(outcome.body);
  // Only 4xx answers are read as refusals; a 5xx reaches the generic status error below.
  if (outcome.status >= 400 && outcome.status < 500) {
    const std::string code = text_or(answer, "error", "");
    if (code == "TWO_FACTOR_REQUIRED") {
      return {{}, CloudError{code, "This account requires SMS verification, which is not supported here."}};
    }
    // A 401 or 403 counts as bad credentials even when the body carries no error code.
    if (code == "LOGIN_FAILED" || outcome.status == 401 || outcome.status == 403) {
      return {{}, CloudError{"LOGIN_FAILED", "Invalid account or password."}};
    }
  }
  // Any other status, including other 2xx codes, is reported as unexpected.
  if (outcome.status != 200) return {{}, unexpected(base_, outcome)};

  SignIn signed_in;
  signed_in.token = text_or(answer, "token", "");
  if (signed_in.token.empty()) return {{}, CloudError{"CLOUD_ERROR", "The cloud accepted the sign-in but sent no token."}};
  // When the answer names no account, the one typed in is kept.
  signed_in.account = text_or(answer, "account", account);
  // A missing tenant gives a null value, which text_or_null treats as absent, so both tenant
  // fields become null.
  const json tenant = answer.contains("tenant") ? answer["tenant"] : json();
  signed_in.tenant_id = text_or_null(tenant, "id");
  signed_in.tenant_name = text_or_null(tenant, "name");
  signed_in.env = answer.contains("env") && answer["env"].is_object() ? answer["env"] : json::object();
  return {signed_in, std::nullopt};
}

CloudResult<bool> CloudClient::sign_out(const std::string& token) const {
  if (auto refused = refused_base()) return {false, std::move(refused)};
  const HttpOutcome outcome =
      perform({"POST", base_ + "/v1/auth/logout", {"Authorization: Bearer " + token}, {}, timeouts_.connect, timeouts_.total});
  if (outcome.transport == Transport::unreachable) return {false, unreachable(base_, outcome)};
  // Any status of 300 or above counts as a failed logout.
  if (outcome.transport != Transport::ok || outcome.status >= 300) return {false, unexpected(base_, outcome)};
  return {true, std::nullopt};
}

CloudResult<json> CloudClient::list_projects(const std::string& token) const {
  if (auto refused = refused_base()) return {json::array(), std::move(refused)};
  const HttpOutcome outcome = perform({"GET", base_ + "/v1/projects", {"Authorization: Bearer " + token, "Accept: application/json"},
                                       {}, timeouts_.connect, timeouts_.total});
  if (outcome.transport == Transport::unreachable) return {json::array(), unreachable(base_, outcome)};
  // Checked before the body is read, so a refused token maps to TOKEN_REJECTED, which CloudAccount
  // turns into needs_login.
  if (outcome.transport == Transport::ok && (outcome.status == 401 || outcome.status == 403)) {
    return {json::array(), CloudError{"TOKEN_REJECTED", "The cloud no longer accepts this sign-in; sign in again."}};
  }
  const json answer = outcome.transport == Transport::ok ? parsed_object(outcome.body) : json::object();
  // A failed transport leaves status 0, so it also ends here.
  if (outcome.status != 200 || !answer.contains("projects") || !answer["projects"].is_array()) {
    return {json::array(), unexpected(base_, outcome)};
  }
  json projects = json::array();
  for (const json& item : answer["projects"]) {
    const std::string key = text_or(item, "key", "");
    if (key.empty()) continue;  // a project without a key cannot hold sessions
    // Any kind other than "shared", including a missing one, becomes "own".
    const std::string kind = text_or(item, "kind", "own");
    projects.push_back({{"key", key},
                        {"name", text_or(item, "name", key)},
                        {"kind", kind == "shared" ? "shared" : "own"},
                        {"tenantName", text_or(item, "tenantName", "")},
                        {"ownerName", text_or(item, "ownerName", "")}});
  }
  return {projects, std::nullopt};
}

}  // namespace vesper::cloud
