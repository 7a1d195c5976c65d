/*
 * Keeps the cloud sign-in state in one JSON credential file and serves status, sign-in, sign-out
 * and the project list from it. Each call rereads the file under the mutex, so the file is the
 * shared state; only the project list is cached in memory, keyed by the token it was fetched with.
 * Network calls use a CloudClient built for the stored or requested address and run after the lock
 * is released. Their results are written back under the lock.
 */
#include "cloud/cloud_account.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdlib>

#include "common/whole_file.h"
#include "storage/stored_json.h"
#include "util/time_format.h"

namespace vesper::cloud {
namespace {

using nlohmann::json;

// A missing or non-string field gives empty text, so callers treat absent and malformed fields
// alike.
std::string stored_text(const json& stored, const char* field) {
  return stored.contains(field) && stored[field].is_string() ? stored[field].get<std::string>() : std::string();
}

// A missing field yields null rather than empty text, so status reports it as null.
json text_or_null(const json& stored, const char* field) {
  return stored.contains(field) && stored[field].is_string() ? stored[field] : json(nullptr);
}

// Written with mode 0600 from the start (the temporary file is created so)
// and checked again, since the tools that read it run as the same user only.
void save_private(const std::filesystem::path& file, const json& value) {
  storage::save_stored_json(file, value);
  ::chmod(file.c_str(), S_IRUSR | S_IWUSR);
}

struct Credential {
  std::string token;  // empty when signed out
  std::string base;
};

}  // namespace

// An empty variable counts as unset. A timeout of "15000" sets the total to 15 s and also caps the
// connect timeout so it never exceeds the total; "0", a negative value or "15s" is ignored and the
// defaults stay.
CloudConfig CloudConfig::from_environment() {
  CloudConfig config;
  if (const char* base = std::getenv("VESPER_CLOUD_BASE"); base && *base) config.default_base = base;
  if (const char* text = std::getenv("VESPER_CLOUD_TIMEOUT_MS"); text && *text) {
    long long ms = 0;
    const char* end = text + std::strlen(text);
    if (auto [ptr, ec] = std::from_chars(text, end, ms); ec == std::errc() && ptr == end && ms > 0) {
      config.timeouts.total = std::chrono::milliseconds(ms);
      config.timeouts.connect = std::min(config.timeouts.connect, config.timeouts.total);
    }
  }
  return config;
}

CloudAccount::CloudAccount(const std::filesystem::path& agent_home, CloudConfig config)
    : file_(agent_home / "zelvo-credentials.json"), config_(std::move(config)) {}

void CloudAccount::configure(CloudConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

// Anything the load yields that is not an object, including no value, becomes an empty object,
// which callers read as signed out.
json CloudAccount::stored_locked() const {
  json stored = storage::load_stored_json(file_, storage::StoredFileReports::console()).value.value_or(json::object());
  return stored.is_object() ? stored : json::object();
}

// A stored address wins over the configured default; an empty one falls back to it.
std::string CloudAccount::base_locked(const json& stored) const {
  const std::string base = stored_text(stored, "cloudBase");
  return base.empty() ? config_.default_base : base;
}

// Takes the lock only to copy the timeouts, so callers must not already hold mutex_.
CloudClient CloudAccount::client_for(const std::string& base) const {
  std::lock_guard lock(mutex_);
  return CloudClient(base, config_.timeouts);
}

json CloudAccount::status() const {
  std::lock_guard lock(mutex_);
  const json stored = stored_locked();
  // A non-empty stored token means signed in, and the other stored fields are reported only in
  // that case.
  const bool signed_in = !stored_text(stored, "token").empty();
  return {{"loginKeyPresent", signed_in},
          {"account", signed_in ? text_or_null(stored, "account") : json(nullptr)},
          {"cloudBase", base_locked(stored)},
          {"tenantId", signed_in ? text_or_null(stored, "tenantId") : json(nullptr)},
          {"tenantName", signed_in ? text_or_null(stored, "tenantName") : json(nullptr)},
          {"env", signed_in && stored.contains("env") && stored["env"].is_object() ? stored["env"] : json::object()}};
}

CloudResult<json> CloudAccount::sign_in(const SignInRequest& request) {
  std::string requested_base = request.cloud_base;
  // With no address given, the stored or default one is used, so a new sign-in goes to the same
  // cloud as before.
  if (requested_base.empty()) {
    std::lock_guard lock(mutex_);
    requested_base = base_locked(stored_locked());
  }
  // A refused address ends the sign-in with INVALID_CLOUD_BASE before any client is built.
  const CloudResult<std::string> base = checked_cloud_base(requested_base);
  if (!base.ok()) return {json(), base.error};
  // Runs without the lock held, because client_for takes and releases the lock itself.
  const CloudResult<SignIn> signed_in = client_for(base.value).sign_in(request.account, request.password, request.environment);
  if (!signed_in.ok()) return {json(), signed_in.error};
  {
    std::lock_guard lock(mutex_);
    // The whole file is replaced, so no field from an earlier sign-in lingers.
    save_private(file_, {{"account", signed_in.value.account},
                         {"cloudBase", base.value},
                         {"environment", request.environment},
                         {"token", signed_in.value.token},
                         {"tenantId", signed_in.value.tenant_id},
                         {"tenantName", signed_in.value.tenant_name},
                         {"env", signed_in.value.env},
                         {"signedInAt", util::iso8601_now()}});
    // The cached projects belong to the previous token.
    cache_.reset();
  }
  // status() takes the lock itself, so it is called only after the block above has released it.
  return {status(), std::nullopt};
}

void CloudAccount::sign_out() {
  // The token and base are copied under the lock, so the logout request can run after the lock is
  // released.
  Credential current;
  CloudTimeouts timeouts;
  {
    std::lock_guard lock(mutex_);
    const json stored = stored_locked();
    current = {stored_text(stored, "token"), base_locked(stored)};
    // The local credential is gone either way, so signing out never waits long on the cloud.
    timeouts.total = std::min(config_.timeouts.total, std::chrono::milliseconds(3000));
    timeouts.connect = std::min(config_.timeouts.connect, timeouts.total);
    // Only the address stays, so the next sign-in dialog offers it again.
    if (zelvo::read_whole_file(file_)) save_private(file_, {{"cloudBase", current.base}});
    cache_.reset();
  }
  // With no token the cloud has nothing to forget; the logout result is ignored.
  if (!current.token.empty()) {
    (void)CloudClient(current.base, timeouts).sign_out(current.token);
  }
}

ProjectsAnswer CloudAccount::projects(bool refresh) {
  Credential current;
  {
    std::lock_guard lock(mutex_);
    const json stored = stored_locked();
    current = {stored_text(stored, "token"), base_locked(stored)};
    // Signed out gives the default answer: an empty list and signed_in false.
    if (current.token.empty()) return {};
    // A cached answer is fresh only if it was fetched with the current token and is younger than
    // projects_cache_age, which defaults to 60 s.
    const bool fresh = cache_ && cache_->token == current.token &&
                       std::chrono::steady_clock::now() - cache_->when < config_.projects_cache_age;
    if (fresh && !refresh) {
      // The fields in order are projects, signed_in, needs_login (from token_rejected), errors and
      // fetched_at.
      return {cache_->projects, true, cache_->token_rejected, cache_->errors, cache_->fetched_at};
    }
  }

  const std::string& token = current.token;
  // The lock is released here, so this fetch can block without stalling other callers.
  const CloudResult<json> fetched = client_for(current.base).list_projects(token);

  std::lock_guard lock(mutex_);
  Cache next;
  next.token = token;
  next.when = std::chrono::steady_clock::now();
  if (fetched.ok()) {
    next.projects = fetched.value;
    next.fetched_at = util::iso8601_now();
  } else {
    // Keep what the last good answer listed so sessions stay grouped while the cloud is away.
    if (cache_ && cache_->token == token) {
      next.projects = cache_->projects;
      next.fetched_at = cache_->fetched_at;
    }
    next.errors.push_back(fetched.error->message);
    next.token_rejected = fetched.error->code == "TOKEN_REJECTED";
    // A rejected token empties the list even when older projects were kept, so the caller asks for
    // a new sign-in instead of showing stale projects.
    if (next.token_rejected) next.projects = json::array();
  }
  // A sign-out or a new sign-in while the request ran wins over this answer.
  if (stored_text(stored_locked(), "token") != token) return {};
  // Failures are cached as well, so within the cache age, calls without refresh do not retry a
  // cloud that just failed.
  cache_ = next;
  return {next.projects, true, next.token_rejected, next.errors, next.fetched_at};
}

}  // namespace vesper::cloud
