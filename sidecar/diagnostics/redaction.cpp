#include "diagnostics/redaction.h"

#include <algorithm>
#include <cctype>

namespace vesper::diagnostics {

using nlohmann::json;

namespace {

// Shorter values are too likely to occur by chance in unrelated text.
constexpr std::size_t kMinScrubbedLength = 6;

std::string lower_letters(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.'; }

// "scheme://user:pass@host/path?a=1" → "scheme://[redacted]@host/path?a=[redacted]".
std::string without_url_credentials(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  std::string out = url;
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = std::min(out.find_first_of("/?#", authority), out.size());
  if (const std::size_t at = out.rfind('@', authority_end); at != std::string::npos && at >= authority)
    out.replace(authority, at - authority, kRedacted);
  const std::size_t query = out.find('?');
  if (query == std::string::npos) return out;
  std::string rebuilt = out.substr(0, query + 1);
  const std::size_t fragment = std::min(out.find('#', query), out.size());
  std::string_view params(out.data() + query + 1, fragment - query - 1);
  while (!params.empty()) {
    const std::size_t amp = std::min(params.find('&'), params.size());
    const std::string_view param = params.substr(0, amp);
    const std::size_t eq = param.find('=');
    rebuilt += eq == std::string_view::npos ? std::string(param) : std::string(param.substr(0, eq + 1)) + kRedacted;
    params.remove_prefix(std::min(amp + 1, params.size()));
    if (!params.empty()) rebuilt += '&';
  }
  return rebuilt + out.substr(fragment);
}

}  // namespace

bool is_secret_name(std::string_view name) {
  const std::string folded = lower_letters(name);
  for (const char* part : {"key", "token", "password", "passwd", "secret", "credential", "authorization", "cookie"})
    if (folded.find(part) != std::string::npos) return true;
  return false;
}

bool looks_like_secret(std::string_view value) {
  for (const char* prefix : {"sk-", "Bearer ", "bearer ", "ghp_", "gho_", "github_pat_", "xoxb-", "xoxp-", "eyJ"})
    if (value.rfind(prefix, 0) == 0 && value.size() >= 12) return true;
  if (value.size() < 32) return false;
  bool upper = false, lower = false, digit = false, hex_only = true;
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '-' && c != '_' && c != '+' && c != '/' && c != '=' && c != '.') return false;
    upper |= std::isupper(u) != 0;
    lower |= std::islower(u) != 0;
    digit |= std::isdigit(u) != 0;
    hex_only &= std::isxdigit(u) != 0;
  }
  if (value.find('/') != std::string_view::npos && value.front() == '/') return false;  // an absolute path
  // Random tokens mix cases and digits; hashes are long runs of hex.
  return (upper && lower && digit) || (hex_only && digit);
}

void collect_secrets(const json& value, std::vector<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (is_secret_name(name)) {
        // Everything under a secret name counts, however deep.
        std::vector<const json*> pending{&member};
        while (!pending.empty()) {
          const json* next = pending.back();
          pending.pop_back();
          if (next->is_string()) out.push_back(next->get<std::string>());
          else if (next->is_structured())
            for (const json& child : *next) pending.push_back(&child);
        }
      } else {
        collect_secrets(member, out);
      }
    }
  } else if (value.is_array()) {
    for (const json& element : value) collect_secrets(element, out);
  }
}

Redactor::Redactor(std::vector<std::string> secrets, std::filesystem::path user_home) {
  for (std::string& secret : secrets)
    if (secret.size() >= kMinScrubbedLength) secrets_.push_back(std::move(secret));
  std::sort(secrets_.begin(), secrets_.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  secrets_.erase(std::unique(secrets_.begin(), secrets_.end()), secrets_.end());
  std::string home = user_home.lexically_normal().string();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home.size() > 1) {
    home_ = home;
    home_name_ = std::filesystem::path(home).filename().string();
  }
}

std::string Redactor::text(std::string_view input) const {
  std::string out(input);
  for (const std::string& secret : secrets_) replace_all(out, secret, kRedacted);
  if (home_.empty()) return out;
  replace_all(out, home_, "~");
  if (home_name_.size() < 2) return out;
  // The name as a path segment elsewhere ("/Users/alice", "C:\Users\alice").
  for (std::size_t at = out.find(home_name_); at != std::string::npos; at = out.find(home_name_, at + 1)) {
    const std::size_t end = at + home_name_.size();
    const bool segment_start = at > 0 && (out[at - 1] == '/' || out[at - 1] == '\\');
    const bool segment_end = end == out.size() || !is_name_char(out[end]);
    if (segment_start && segment_end) out.replace(at, home_name_.size(), "<user>");
  }
  return out;
}

std::string Redactor::string_value(const std::string& value) const {
  if (looks_like_secret(value)) return kRedacted;
  if (value.rfind("http://", 0) == 0 || value.rfind("https://", 0) == 0 || value.rfind("ws://", 0) == 0 ||
      value.rfind("wss://", 0) == 0)
    return text(without_url_credentials(value));
  return text(value);
}

json Redactor::settings(const json& value) const {
  if (value.is_string()) return string_value(value.get<std::string>());
  if (value.is_array()) {
    json out = json::array();
    for (const json& element : value) out.push_back(settings(element));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (const auto& [name, member] : value.items()) {
    const std::string redacted_name = text(name);  // project folders can be keys
    const bool has_content = member.is_string() ? !member.get<std::string>().empty() : member.is_structured();
    out[redacted_name] = is_secret_name(name) && has_content ? json(kRedacted) : settings(member);
  }
  return out;
}

}  // namespace vesper::diagnostics
