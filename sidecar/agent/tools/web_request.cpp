/*
 * Sends one HTTP or HTTPS request through libcurl on a fresh easy handle, following redirects
 * itself one hop at a time so that every URL is checked against this server before it is sent.
 * Every socket libcurl opens is checked again, on the address actually dialled. A file-local
 * Transfer record is shared by three callbacks for the whole call: on_data fills the body up to a
 * byte cap, on_progress aborts once the turn is stopped, and open_socket refuses this server and
 * flags it. The last CURLcode and that flag are then turned into a WebResponse.
 */
#include "web_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "own_server_guard.h"
#include "turn_control.h"

namespace vesper::agent::tools {
namespace {

// State shared by the callbacks across all hops of one call; it lives on send_web_request's stack,
// so it must not outlive that call.
struct Transfer {
  WebResponse* response;
  std::size_t max_bytes;
  const TurnControl* control;
  // Set by open_socket and never cleared, so a refusal on any hop decides the error reported at
  // the end.
  bool refused_own_server = false;
};

constexpr const char* kOwnServerRefusal =
    "this address is the agent server itself, which the agent's tools may not call";

// Every connection a transfer opens (redirect hops and names resolved late
// included) is checked here, on the address actually dialled.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  // Returning CURL_SOCKET_BAD makes libcurl fail the connection. The flag is what lets the caller
  // report the specific refusal instead of a generic connect error.
  if (reaches_this_server(&address->addr)) {
    transfer->refused_own_server = true;
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket from being inherited by processes started with exec while the
  // transfer runs.
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Through a proxy the dialled address is the proxy's, so the address asked
// for is checked as well, before each hop is sent.
bool url_reaches_this_server(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // A URL that does not parse is not refused here; libcurl then rejects it itself, or open_socket
  // still checks the dialled address.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* host = nullptr;
  char* port = nullptr;
  bool reaches = false;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    const long number = std::strtol(port, nullptr, 10);
    // The range check keeps the narrowing cast from wrapping. A port of 0, or one that strtol
    // cannot read, is not treated as reaching this server.
    reaches = number > 0 && number < 65536 && host_reaches_this_server(host, static_cast<unsigned short>(number));
  }
  curl_free(host);
  curl_free(port);
  return reaches;
}

// Only these statuses are followed; any other status, 304 included, ends the loop with that
// response as the answer.
bool is_redirect(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  auto& body = transfer->response->body;
  // Example with max_bytes 10: a body of 8 bytes and a 5-byte chunk keeps 2 more bytes, marks the
  // response truncated and returns 0. libcurl then stops with CURLE_WRITE_ERROR, which the result
  // mapping counts as success.
  if (body.size() + bytes > transfer->max_bytes) {
    body.append(data, transfer->max_bytes - body.size());
    transfer->response->truncated = true;
    return 0;  // ends the transfer; what arrived is kept
  }
  body.append(data, bytes);
  return bytes;
}

// libcurl calls this only because NOPROGRESS is set to 0; a nonzero return ends the transfer with
// CURLE_ABORTED_BY_CALLBACK.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* transfer = static_cast<Transfer*>(user);
  return transfer->control && transfer->control->stopped() ? 1 : 0;
}

}  // namespace

WebResponse send_web_request(const WebRequest& request) {
  static std::once_flag initialised;
  // curl_global_init must run once per process before any handle is made, and not from several
  // threads at the same time; call_once gives both.
  std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  WebResponse response;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    response.error = "could not start a request";
    return response;
  }
  CURL* handle = curl.get();
  // max_bytes and control come from the request and are fixed for every hop; only the body and
  // truncated fields are reset for each hop.
  Transfer transfer{&response, request.max_bytes, request.control};
  curl_slist* headers = nullptr;
  for (const auto& header : request.headers) headers = curl_slist_append(headers, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, &curl_slist_free_all);

  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one hop at a time, so each is checked.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  // NOSIGNAL stops libcurl from using signals for its time-outs, which is needed when transfers
  // run on any thread.
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  // A placeholder only: each hop in the loop overwrites it with the time still left.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  // An empty string asks for every encoding libcurl supports. Bodies are decoded before on_data
  // sees them, so max_bytes counts decoded bytes.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "ZelvoAgent/1.0 (+web tools)");
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, open_socket);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &transfer);
  // With no CURLOPT_PROXY set, libcurl reads the proxy from the usual environment variables.
  if (!request.proxy.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, request.proxy.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.c_str());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }

  const auto started = std::chrono::steady_clock::now();
  std::string url = request.url;
  CURLcode result = CURLE_OK;
  for (long hop = 0;; ++hop) {
    // Written before the checks, so after the loop it names the last address asked for, including
    // one that was refused.
    response.final_url = url;
    if (url_reaches_this_server(url)) {
      response.error = kOwnServerRefusal;
      return response;
    }
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // One total time budget is shared by all hops. With a 30000 ms timeout and 29990 ms spent, the
    // next hop gets 10 ms; once the budget is overspent the value is floored at 1, because 0 would
    // mean no limit to libcurl.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>((request.timeout - spent).count())));
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    // Cleared so that the body of a redirect response is not left in front of the next hop's body.
    response.body.clear();
    response.truncated = false;
    result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    char* next = nullptr;
    // Any failure, redirects being disabled, a status that is not a redirect, or no Location all
    // end the loop with the current response as the answer.
    if (result != CURLE_OK || request.max_redirects <= 0 || !is_redirect(response.status) ||
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next) != CURLE_OK || !next) {
      break;
    }
    // With max_redirects 5, hops 0 to 4 follow, so five redirects are taken; a sixth redirect,
    // seen on hop 5, ends the loop as an error.
    if (hop == request.max_redirects) {
      result = CURLE_TOO_MANY_REDIRECTS;
      break;
    }
    url = next;
    // After 301, 302 or 303 the next hop is sent as a bodyless GET; 307 and 308 repeat the
    // original method and body.
    if (response.status == 301 || response.status == 302 || response.status == 303) {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
  }
  char* type = nullptr;
  if (curl_easy_getinfo(handle, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
  // ok means an HTTP answer arrived with any status, including a body cut at the cap. The checks
  // below run in order, so an own-server refusal takes precedence over whatever code the refused
  // connect produced.
  if (result == CURLE_OK || (result == CURLE_WRITE_ERROR && response.truncated)) {
    response.ok = true;
  } else if (transfer.refused_own_server) {
    response.error = kOwnServerRefusal;
  } else if (result == CURLE_ABORTED_BY_CALLBACK) {
    response.error = "the request was stopped";
  } else if (result == CURLE_TOO_MANY_REDIRECTS) {
    response.error = "more than " + std::to_string(request.max_redirects) + " redirects";
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    // Whole seconds, rounded down: a 30000 ms timeout reads "30 s", while 500 ms reads "0 s".
    response.error = "no complete answer within " + std::to_string(request.timeout.count() / 1000) + " s";
  } else if (result == CURLE_UNSUPPORTED_PROTOCOL) {
    response.error = "only http and https addresses can be fetched";
  } else {
    response.error = curl_easy_strerror(result);
  }
  return response;
}

std::string proxy_from_settings(const nlohmann::json& settings) {
  const auto network = settings.find("network");
  if (network == settings.end() || !network->is_object()) return {};
  const auto proxy = network->find("proxy");
  if (proxy == network->end() || !proxy->is_object() || proxy->value("mode", nlohmann::json()) != "manual") return {};
  const auto url = proxy->find("url");
  return url != proxy->end() && url->is_string() ? url->get<std::string>() : std::string();
}

// Keeps the unreserved characters and percent-encodes every other byte with uppercase hex, one
// byte at a time. So the two UTF-8 bytes of "é" become "%C3%A9".
std::string url_encode(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps the std::isalnum argument in its valid range and makes the
  // shifts below give 0 to 15.
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace vesper::agent::tools
