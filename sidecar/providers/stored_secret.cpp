#include "providers/stored_secret.h"

#include "providers/agent_env.h"

namespace vesper::providers {

namespace {

std::string without_trailing_slashes(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  std::string trimmed = text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

// Where the password of "scheme://user:password@host/..." sits; npos when
// the URL carries none.
struct UrlPassword {
  std::size_t start = std::string::npos;  // first character of the password
  std::size_t end = std::string::npos;    // the "@" after it
  bool present() const { return start != std::string::npos; }
};

UrlPassword find_password(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return {};
  const auto authority_start = scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority_start) return {};
  const auto colon = url.find(':', authority_start);
  if (colon == std::string::npos || colon > at) return {};
  return {colon + 1, at};
}

std::string password_of(const std::string& url, const UrlPassword& where) {
  return where.present() ? url.substr(where.start, where.end - where.start) : std::string();
}

// The URL with its password left out: the address the password belongs to.
std::string address_of(const std::string& url, const UrlPassword& where) {
  if (!where.present()) return url;
  return url.substr(0, where.start - 1) + url.substr(where.end);
}

// A blank password leaves the URL with the user name alone.
std::string with_password(const std::string& url, const UrlPassword& where, const std::string& password) {
  if (password.empty()) return address_of(url, where);
  return url.substr(0, where.start) + password + url.substr(where.end);
}

}  // namespace

std::string shown_secret(const std::string& stored, SecretView view) {
  const bool holds_secret = !is_placeholder_credential(stored) && stored != "dummy";
  return view == SecretView::masked && holds_secret ? kMaskedSecret : stored;
}

std::string written_secret(const std::optional<std::string>& incoming, const std::string& stored, bool address_changed) {
  if (incoming && *incoming != kMaskedSecret) return *incoming;
  return address_changed ? std::string() : stored;
}

bool same_address(const std::string& a, const std::string& b) {
  return without_trailing_slashes(a) == without_trailing_slashes(b);
}

std::string shown_url(const std::string& url, SecretView view) {
  const UrlPassword where = find_password(url);
  const std::string password = password_of(url, where);
  const std::string shown = shown_secret(password, view);
  return shown == password ? url : url.substr(0, where.start) + shown + url.substr(where.end);
}

std::string written_url(const std::string& incoming, const std::string& stored) {
  const UrlPassword in = find_password(incoming);
  if (!in.present() || password_of(incoming, in) != kMaskedSecret) return incoming;
  const UrlPassword was = find_password(stored);
  const bool moved = !same_address(address_of(incoming, in), address_of(stored, was));
  return with_password(incoming, in, written_secret(std::nullopt, password_of(stored, was), moved));
}

}  // namespace vesper::providers
