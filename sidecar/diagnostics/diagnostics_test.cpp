// Diagnostics bundles, retention and the doctor, through the request
// pipeline over a temporary agent home, with real files, the system's own
// `tar` to unpack bundles, and the fake model service for the provider check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "common/whole_file.h"
#include "diagnostics/redaction.h"
#include "diagnostics/retention.h"
#include "diagnostics/server_log.h"
#include "diagnostics/tar_gz.h"
#include "testing/api_harness.h"
#include "testing/fake_model_service.h"
#include "util/time_format.h"

namespace vesper::diagnostics {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;
using testing::TempDir;
using testing::write_text;

// Shorthand so each test reads a response body as JSON through the harness.
json body(const http::Response& response) { return ApiHarness::json_of(response); }

// Sets an environment variable for one test.
class ScopedEnv {
 public:
  // Keeps the earlier value, if there was one, before overwriting it; the final 1 tells setenv to
  // replace an existing value.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    setenv(name, value.c_str(), 1);
  }
  // Puts back the saved value, or unsets the variable if it was unset before, so later tests see
  // the environment as it was.
  ~ScopedEnv() {
    if (saved_) setenv(name_, saved_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  std::optional<std::string> saved_;
};

// Backdates the modification time by `age`, counted from now on the file system's clock, so
// retention and the doctor treat the file as that old.
void set_age(const fs::path& file, std::chrono::hours age) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - age);
}

// Sorted, so comparisons with expected lists do not depend on the order the directory is listed
// in.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// ---------------------------------------------------------------- archive

// Sizes around the 512-byte block edges are where padding goes wrong; the
// system's tar is the judge.
TEST(TarGzWriterTest, SystemTarUnpacksEveryFileByteForByte) {
  TempDir dir;
  TarGzWriter archive;
  std::map<std::string, std::string> files;
  // 0 is an empty entry, 511, 512 and 513 sit around one 512-byte block, 1024 fills exactly two
  // blocks and 100000 spans many blocks.
  for (const std::size_t size : {0, 1, 511, 512, 513, 1024, 100000}) {
    std::string bytes(size, '\0');
    // Each file gets its own byte pattern, so mixed-up contents would show; for size 1 the single
    // byte is (0 * 131 + 1) % 256 = 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + size) % 256);
    const std::string name = "bundle/file-" + std::to_string(size) + ".bin";
    // The same fixed modification time for every entry keeps the archive's input the same on every
    // run.
    archive.add_file(name, bytes, 1700000000);
    files[name] = bytes;
  }
  write_text(dir / "out.tar.gz", archive.finish());
  // The system's tar unpacks the archive in the temporary folder, so each entry's name becomes a
  // path under it.
  testing::run_checked({"tar", "-xzf", "out.tar.gz"}, dir.path());
  for (const auto& [name, bytes] : files) EXPECT_EQ(zelvo::read_whole_file(dir / name), bytes) << name;
  // After finish, the writer still refuses an absolute name with std::invalid_argument, and a
  // 100-character name as well.
  EXPECT_THROW(archive.add_file("/etc/passwd", "x", 0), std::invalid_argument);
  EXPECT_THROW(archive.add_file(std::string(100, 'n'), "x", 0), std::invalid_argument);
}

// ---------------------------------------------------------------- export

constexpr const char* kProviderKey = "sk-diag-provider-9Qf3x7Lm2";
// Each secret is a distinct marker, so finding it anywhere in the unpacked bundle can only mean it
// leaked.
constexpr const char* kSettingsPassword = "hunter2-settings-pw";
constexpr const char* kCloudToken = "cloud-token-77ab19";
constexpr const char* kOfficialToken = "official-access-5521cd";
constexpr const char* kUserName = "zelvotester42";

// HOME points at a folder named after kUserName, so the user name is part of every home path that
// reaches the bundle, and the scan below would catch any path that kept it.
TEST(DiagnosticsExportTest, BundleHoldsLogsVersionsAndSettingsWithoutSecretsOrTheUserName) {
  TempDir user_root;
  const fs::path user_home = user_root / kUserName;
  fs::create_directories(user_home);
  // Restored when the test ends, so later tests see the real HOME.
  const ScopedEnv home_env("HOME", user_home.string());
  ApiHarness api;
  const fs::path diagnostics_dir = api.home / "diagnostics";

  // A provider as the form saves it, made the default: its key lands in
  // providers.json and in the agent settings' env block.
  const json provider = {{"presetId", "custom"}, {"name", "Team gateway"}, {"apiKey", kProviderKey},
                         {"authStrategy", "auth_token"}, {"baseUrl", "https://gateway.example.com/hollin"},
                         {"apiFormat", "hollin"}, {"models", {{"main", "big-model"}, {"lite", ""}, {"pro", ""}, {"max", ""}}}};
  // The provider is made through the API, so it is stored the same way the app's form would store
  // it; its id, taken from the reply, is then used to make it the default.
  const auto created = api.call("POST", "/api/providers", provider.dump());
  ASSERT_EQ(created.status, 201) << created.body;
  ASSERT_EQ(api.call("POST", "/api/providers/" + body(created)["provider"]["id"].get<std::string>() + "/activate").status, 200);
  // A password nested one level down, next to a harmless field, and a path under the user's home
  // check redaction and the "~" rewrite in the same file.
  const json user_settings = {{"mailRelay", {{"password", kSettingsPassword}, {"host", "smtp.example.com"}}},
                              {"lastWorkDir", (user_home / "projects" / "app").string()},
                              {"theme", "dark"}};
  write_text(api.home / "settings.json", user_settings.dump(2));  // as a hand edit might leave it
  // The credentials file is only reported as present, and the account token must not reach the
  // bundle either.
  write_text(api.home / "zelvo-credentials.json", json{{"account", "me@example.com"}, {"token", kCloudToken}}.dump());
  write_text(api.home / "official-accounts.json", json{{"vendor", {{"accessToken", kOfficialToken}}}}.dump());

  // Secrets that leaked into logs anyway are scrubbed there too.
  const json event = {{"type", "client_api_request_failed"}, {"severity", "warn"},
                      {"summary", std::string("POST /v1/messages failed with key ") + kProviderKey},
                      {"details", {{"cwd", (user_home / "projects" / "app").string()}}}};
  // The event goes through the API, so it is stored the way real events are: a key in its summary
  // and a home path in its details.
  ASSERT_EQ(api.call("POST", "/api/diagnostics/events", event.dump()).status, 201);
  // server.log holds a home path and a token, so log files are scrubbed as well as copied.
  write_text(diagnostics_dir / "server.log",
             std::string("listening (agent home ") + (user_home / ".zelvoagent").string() + ")\ncloud token " + kCloudToken + "\n");
  // A second "*.log" file shows that every log in the folder is collected, not just server.log.
  write_text(diagnostics_dir / "shell.log", "[desktop] window shown\n");

  // The export returns the bundle's full path and file name; the path must be inside the
  // diagnostics folder.
  const auto exported = api.call("POST", "/api/diagnostics/export");
  ASSERT_EQ(exported.status, 200) << exported.body;
  const json bundle = body(exported)["bundle"];
  const fs::path path = bundle["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), diagnostics_dir);
  EXPECT_EQ(path.filename().string(), bundle["fileName"]);
  ASSERT_TRUE(fs::is_regular_file(path));

  TempDir unpacked;
  testing::run_checked({"tar", "-xzf", path.string(), "-C", unpacked.path().string()}, unpacked.path());
  // Drops the 7 characters of ".tar.gz" to get the folder name inside the archive, e.g.
  // "zelvo-diagnostics-20200101-000000.tar.gz" gives "zelvo-diagnostics-20200101-000000".
  const std::string stem = path.filename().string().substr(0, path.filename().string().size() - 7);
  const fs::path root = unpacked / stem;
  // Exactly these five entries: no "server.log.1", since no rotation happened, and nothing else
  // from the agent home.
  EXPECT_EQ(names_in(root), (std::vector<std::string>{"events.jsonl", "server.log", "settings-summary.json", "shell.log",
                                                      "versions.txt"}));

  // Each exported file is searched for each secret and the user name, so a leak through any path
  // fails with the file and the secret named.
  for (const auto& entry : fs::directory_iterator(root)) {
    const std::string text = *zelvo::read_whole_file(entry.path());
    for (const char* secret : {kProviderKey, kSettingsPassword, kCloudToken, kOfficialToken, kUserName})
      EXPECT_EQ(text.find(secret), std::string::npos) << entry.path().filename() << " holds " << secret;
  }

  // versions.txt has one "name: value" line per program; only the prefixes are checked, since the
  // versions vary from machine to machine.
  const std::string versions = *zelvo::read_whole_file(root / "versions.txt");
  EXPECT_NE(versions.find("server: vesper-sidecar "), std::string::npos) << versions;
  EXPECT_NE(versions.find("git: "), std::string::npos) << versions;
  EXPECT_NE(versions.find("rg: "), std::string::npos) << versions;

  // Redacted, not dropped: the summary still says what was configured.
  const json summary = json::parse(*zelvo::read_whole_file(root / "settings-summary.json"));
  // A redacted field keeps its key, and its neighbours stay readable, so the summary still shows
  // what was set up.
  EXPECT_EQ(summary["providers.json"]["providers"][0]["apiKey"], kRedacted);
  EXPECT_EQ(summary["providers.json"]["providers"][0]["baseUrl"], "https://gateway.example.com/hollin");
  EXPECT_EQ(summary["providers.json"]["providers"][0]["models"]["main"], "big-model");
  // Making the provider the default copied its key into the agent settings' env block, and it is
  // redacted there too.
  EXPECT_EQ(summary["tavlo/settings.json"]["env"]["HOLLIN_AUTH_TOKEN"], kRedacted);
  EXPECT_EQ(summary["settings.json"]["mailRelay"]["password"], kRedacted);
  EXPECT_EQ(summary["settings.json"]["mailRelay"]["host"], "smtp.example.com");
  // The user's home prefix becomes "~", so the rest of the path stays useful.
  EXPECT_EQ(summary["settings.json"]["lastWorkDir"], "~/projects/app");
  // The credentials file is replaced by a marker string; none of its fields are exported, redacted
  // or not.
  EXPECT_EQ(summary["zelvo-credentials.json"], "present (not included)");
  const std::string events = *zelvo::read_whole_file(root / "events.jsonl");
  EXPECT_NE(events.find("client_api_request_failed"), std::string::npos);
  // Paths in event details get the same "~" rewrite as settings.
  EXPECT_NE(events.find("~/projects/app"), std::string::npos) << events;
  // Log lines are redacted in place: only the token is replaced and the text around it is kept.
  EXPECT_NE(zelvo::read_whole_file(root / "server.log")->find("cloud token [redacted]"), std::string::npos);

  // Clearing takes the bundle and the logs with the events.
  ASSERT_EQ(api.call("DELETE", "/api/diagnostics").status, 200);
  // DELETE /api/diagnostics removes the bundle, the log files and the events, as the count of 0
  // shows.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(fs::exists(diagnostics_dir / "server.log"));
  EXPECT_EQ(body(api.call("GET", "/api/diagnostics/status"))["eventCount"], 0);
}

TEST(DiagnosticsExportTest, RedactionBySettingShape) {
  // The second argument is the home to rewrite, "/home/zelvotester42", so paths under it become
  // "~" in both values and keys.
  const Redactor redactor({}, "/home/" + std::string(kUserName));
  struct Case {
    json input;
    json expected;
  };
  // A 64-character lowercase hex value, redacted for its shape alone under a key that names
  // nothing secret.
  const std::string hex_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // Secret-named keys are redacted unless empty, numbers are kept and nested objects are walked;
  // URLs lose their user info and query values but keep host, path and fragment; key-shaped text
  // (an "sk-" prefix, "Bearer", long hex, long random-looking text) is redacted while a dated
  // model name is kept; the user name as a whole path segment elsewhere becomes "<user>", but a
  // segment that only starts with it is left alone.
  const Case cases[] = {
      {{{"apiKey", "abc123456"}}, {{"apiKey", kRedacted}}},
      {{{"apiKey", ""}}, {{"apiKey", ""}}},  // nothing to hide; shows it is unset
      {{{"maxTokens", 4096}}, {{"maxTokens", 4096}}},
      {{{"oauth", {{"refreshToken", "r1"}, {"expiresAt", 5}}}}, {{"oauth", {{"refreshToken", kRedacted}, {"expiresAt", 5}}}}},
      {{{"baseUrl", "https://me:pw@host.example/v1?key=abc&x=1#top"}},
       {{"baseUrl", "https://[redacted]@host.example/v1?key=[redacted]&x=[redacted]#top"}}},
      {{{"model", "vesper-sonnet-4-5-20250929"}}, {{"model", "vesper-sonnet-4-5-20250929"}}},
      {{{"note", "sk-live-abcdef123456"}}, {{"note", kRedacted}}},
      {{{"note", "Bearer abcdefghijkl"}}, {{"note", kRedacted}}},
      {{{"digest", hex_hash}}, {{"digest", kRedacted}}},
      {{{"random", "Q2x9fLr7TtVb0Pz4Wm1Yc8Hs6Dj3Kn5A"}}, {{"random", kRedacted}}},
      {{{"dirs", {"/home/zelvotester42/x", "/mnt/zelvotester42/y", "/srv/zelvotester42s"}}},
       {{"dirs", {"~/x", "/mnt/<user>/y", "/srv/zelvotester42s"}}}},
      {{{"/home/zelvotester42/app", {{"trusted", true}}}}, {{"~/app", {{"trusted", true}}}}},
  };
  // The input is printed on failure, so the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(redactor.settings(c.input), c.expected) << c.input.dump();
}

// ---------------------------------------------------------------- server log

TEST(ServerLogTest, KeepsWholeLinesOfBothStreamsRotatesAndStartsAfreshWhenCleared) {
  TempDir dir;
  {
    // While the object lives, std::cout and std::cerr both go to server.log in the folder, with a
    // 64-byte cap.
    const ServerLog log(dir.path(), 64);
    // With the two lines below, the file reaches exactly 64 bytes: 18 + 27 + 19.
    std::cout << "listening on " << 3456 << '\n' << std::flush;
    std::cerr << "a stored field was skipped\n";
    // No newline yet: the file only ever holds whole lines, and the check after the flush shows
    // this piece joined to its end.
    std::cout << "half a line";
    std::cout << " joined\n" << std::flush;
    EXPECT_EQ(zelvo::read_whole_file(dir / "server.log"),
              "listening on 3456\na stored field was skipped\nhalf a line joined\n");
    // 64 + 25 bytes would pass the 64-byte cap, so the full file becomes server.log.1 and a new
    // server.log starts with this line alone.
    std::cout << "this line passes the cap\n" << std::flush;  // the full file moves aside
    EXPECT_EQ(zelvo::read_whole_file(dir / "server.log"), "this line passes the cap\n");
    EXPECT_NE(zelvo::read_whole_file(dir / "server.log.1")->find("listening on 3456"), std::string::npos);
    // The folder vanishes while the log is open, as it does when diagnostics are cleared.
    fs::remove_all(dir.path());  // cleared by the user or DELETE /api/diagnostics
    // The next write makes the folder and file again and starts them empty.
    std::cout << "after clearing\n" << std::flush;
    EXPECT_EQ(zelvo::read_whole_file(dir / "server.log"), "after clearing\n");
  }
  // Once the log is destroyed, output is no longer captured, so the file stays as it was.
  std::cout << "not logged once the log is gone\n" << std::flush;
  EXPECT_EQ(zelvo::read_whole_file(dir / "server.log"), "after clearing\n");
}

// ---------------------------------------------------------------- retention

TEST(DiagnosticsRetentionTest, EventsAndBundlesPastTheRetentionPeriodArePruned) {
  TempDir home;
  storage::DiagnosticsLog log(home.path());
  const auto now = std::chrono::system_clock::now();
  // The ISO 8601 stamp for that many 24-hour days before `now`, which is the same `now` handed to
  // prune_expired.
  const auto days_ago = [&](int days) { return util::iso8601(now - std::chrono::hours(24 * days)); };
  std::string lines;
  for (const auto& [summary, stamp] : std::vector<std::pair<std::string, std::string>>{
           {"ten days old", days_ago(10)}, {"eight days old", days_ago(8)}, {"six days old", days_ago(6)}, {"today", days_ago(0)}})
    lines += json{{"id", summary}, {"timestamp", stamp}, {"severity", "warn"}, {"type", "t"}, {"summary", summary}}.dump() + "\n";
  // A line without a timestamp cannot be aged, so pruning keeps it.
  lines += json{{"id", "unstamped"}, {"type", "t"}}.dump() + "\n";  // kept: its age is unknown
  write_text(log.directory() / "events.jsonl", lines);
  // Bundles are recognised by name; the date in the name is not used, since the two bundle files
  // below are aged by their modification times instead.
  write_text(log.directory() / "zelvo-diagnostics-20200101-000000.tar.gz", "old");
  write_text(log.directory() / "zelvo-diagnostics-20200102-000000.tar.gz", "recent");
  write_text(log.directory() / "notes.tar.gz", "not a bundle");
  // Nine days old: past the period, so removed; the two-day-old bundle stays.
  set_age(log.directory() / "zelvo-diagnostics-20200101-000000.tar.gz", std::chrono::hours(24 * 9));
  set_age(log.directory() / "zelvo-diagnostics-20200102-000000.tar.gz", std::chrono::hours(24 * 2));
  // Thirty days old but not named as a bundle, so retention leaves it alone.
  set_age(log.directory() / "notes.tar.gz", std::chrono::hours(24 * 30));

  const PruneResult pruned = prune_expired(log, now);
  // Only the ten- and eight-day-old events go, so the cut falls between six and eight days.
  EXPECT_EQ(pruned.events, 2u);
  EXPECT_EQ(pruned.bundles, 1u);
  std::vector<std::string> kept;
  // recent lists from the end of the file backwards, so the unstamped line, appended last, comes
  // first.
  for (const json& event : log.recent(10)) kept.push_back(event["id"]);
  EXPECT_EQ(kept, (std::vector<std::string>{"unstamped", "today", "six days old"}));
  EXPECT_EQ(names_in(log.directory()),
            (std::vector<std::string>{"events.jsonl", "notes.tar.gz", "zelvo-diagnostics-20200102-000000.tar.gz"}));

  // A second pass over what is left removes nothing.
  EXPECT_EQ(prune_expired(log, now).events, 0u);  // nothing left to drop
}

// ---------------------------------------------------------------- open the log folder

TEST(DiagnosticsLogFolderTest, OpensTheFolderForLocalClientsOnly) {
  TempDir tools;
  const fs::path record = tools / "opened.txt";
  // The script writes each argument on its own line and exits with OPENER_STATUS, or 0 when that
  // is unset.
  const fs::path opener = tools / "opener.sh";
  // Records its arguments one a line, so a path split into two would show.
  write_text(opener, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() + "'; done\nexit ${OPENER_STATUS:-0}\n");
  // Owner read, write and execute, so the server can run the script.
  fs::permissions(opener, fs::perms::owner_all);
  // Points the server at the script instead of the platform's folder opener.
  const ScopedEnv opener_env("VESPER_FOLDER_OPENER", opener.string());
  ApiHarness api;

  ASSERT_EQ(api.call("POST", "/api/diagnostics/open-log-dir").status, 200);
  // One line, the diagnostics folder path, so the opener got exactly one argument.
  EXPECT_EQ(*zelvo::read_whole_file(record), (api.home / "diagnostics").string() + "\n");

  // With remote access on, both requests below carry a valid token, so a refusal comes from where
  // the request comes from, not from missing authentication.
  const std::string token = body(api.call("POST", "/api/h5-access/enable"))["token"];
  // One request comes from a non-local peer address with a matching Host header; the other has its
  // first option set and carries a forwarded-for header.
  const testing::CallOptions phone{false, {{"authorization", "Bearer " + token}, {"host", "198.51.100.7:3456"}}, "198.51.100.7", 3456};
  const testing::CallOptions relayed{true, {{"x-forwarded-for", "203.0.113.9"}, {"authorization", "Bearer " + token}}};
  for (const auto* options : {&phone, &relayed}) {
    const auto refused = api.call("POST", "/api/diagnostics/open-log-dir", "", *options);
    EXPECT_EQ(refused.status, 403) << refused.body;
  }
  // The record is unchanged, so neither refused request ran the opener.
  EXPECT_EQ(*zelvo::read_whole_file(record), (api.home / "diagnostics").string() + "\n");  // not run again

  // The script now exits with status 3; the server answers 500 and names that status in its
  // message.
  const ScopedEnv failing("OPENER_STATUS", "3");
  const auto failed = api.call("POST", "/api/diagnostics/open-log-dir");
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(body(failed)["message"].get<std::string>().find("exit status 3"), std::string::npos) << failed.body;
}

// ---------------------------------------------------------------- doctor

json check_of(const json& report, const std::string& id) {
  // Looks a check up by id in the report's "checks" array.
  for (const json& check : report["checks"])
    if (check["id"] == id) return check;
  // Records a failure without stopping the test and returns an empty object to the caller.
  ADD_FAILURE() << "no check " << id << " in " << report.dump();
  return json::object();
}

// A home as a crash and a few bad days leave it: a damaged settings file, the
// copies kept of earlier damage, a temporary file of an interrupted write.
struct DamagedHome {
  ApiHarness api;
  // A temporary file named like one from an interrupted write; it is aged below so the doctor
  // treats it as left over.
  fs::path leftover = api.home / ".sessions.json.4000000-ab12.tmp";
  // A session transcript, the kind of user data a repair must not touch.
  fs::path transcript = api.home / "projects" / "-work-app" / "s1.jsonl";

  DamagedHome() {
    // Torn partway through, so it no longer parses as JSON.
    write_text(api.home / "tavlo" / "settings.json", "{\"env\": ");  // torn
    write_text(api.home / "agent-preferences.json", R"({"permissionMode":"default"})");
    // Five damaged copies of one file; copy i is 10 - i days old, so copy 1 is nine days old and
    // copy 5 is five days old.
    for (int i = 1; i <= 5; ++i) {
      const fs::path copy = api.home / ("providers.json.corrupt-2026-0" + std::to_string(i) + "-01T00-00-00.000Z");
      write_text(copy, "{broken " + std::to_string(i));
      set_age(copy, std::chrono::hours(24 * (10 - i)));  // copy 5 is the newest
    }
    write_text(leftover, "{\"half\":");
    set_age(leftover, std::chrono::hours(1));
    // Not aged, so it counts as a write still in progress and is neither reported nor removed.
    write_text(api.home / ".settings.json.4000001-cd34.tmp", "{");  // a write still in flight: too young to touch
    write_text(transcript, R"({"type":"session","id":"s1"})" "\n");
  }
};

TEST(DoctorTest, ReportFindsDamagedFilesKeptCopiesAndLeftoversWithoutChangingAnything) {
  DamagedHome home;
  const auto response = home.api.call("GET", "/api/doctor/report");
  ASSERT_EQ(response.status, 200) << response.body;
  const json report = body(response)["report"];
  // Overall "error", because the report takes its most severe check.
  EXPECT_EQ(report["status"], "error");

  const json stored = check_of(report, "stored-files");
  EXPECT_EQ(stored["status"], "error");
  EXPECT_TRUE(stored["repairable"]);
  json damaged = json::array();
  for (const json& file : stored["details"]["files"])
    if (file["state"] != "ok") damaged.push_back(file["name"]);
  // Only the torn file is listed as not ok; the valid preferences file passes.
  EXPECT_EQ(damaged, json::array({"tavlo/settings.json"}));

  const json copies = check_of(report, "damaged-copies");
  EXPECT_EQ(copies["status"], "warn");
  EXPECT_EQ(copies["details"]["copies"].size(), 5u);
  EXPECT_EQ(copies["details"]["copies"][0]["original"], "providers.json");
  // Five copies of one file are more than the number kept per file, so the check offers a repair.
  EXPECT_TRUE(copies["repairable"]);  // more than the few kept

  const json leftovers = check_of(report, "write-leftovers");
  EXPECT_EQ(leftovers["status"], "warn");
  // Only the hour-old temporary file is listed; the fresh one is left out.
  EXPECT_EQ(leftovers["details"]["files"], json::array({".sessions.json.4000000-ab12.tmp"}));

  // Only a warning: the missing folder is reported, and nothing fails the write probe.
  EXPECT_EQ(check_of(report, "agent-home")["status"], "warn");  // "diagnostics" is missing, nothing else
  // No default connection exists here, so the provider check is skipped rather than failed.
  EXPECT_EQ(check_of(report, "provider")["details"]["skipped"], true);
  // Their results depend on the machine, so only that each check ran and gave a summary is
  // checked.
  for (const char* id : {"git", "ripgrep", "disk-space"}) EXPECT_TRUE(check_of(report, id).contains("summary")) << id;

  // A report only looks.
  EXPECT_TRUE(fs::exists(home.leftover));
  // The report left the torn file as it was, byte for byte.
  EXPECT_EQ(*zelvo::read_whole_file(home.api.home / "tavlo" / "settings.json"), "{\"env\": ");
}

TEST(DoctorTest, RepairClearsWhatIsSafeAndKeepsUserData) {
  DamagedHome home;
  const fs::path& dir = home.api.home.path();
  // An empty body asks for the default repair.
  const auto response = home.api.call("POST", "/api/doctor/repair", "{}");
  ASSERT_EQ(response.status, 200) << response.body;
  const json result = body(response)["result"];
  EXPECT_TRUE(result["changed"]);
  std::map<std::string, json> actions;
  for (const json& action : result["actions"]) actions[action["id"]] = action;
  // Actions are keyed by id; each one lists the paths it touched, relative to the agent home.
  EXPECT_EQ(actions["create-folders"]["paths"], json::array({"diagnostics"}));
  EXPECT_EQ(actions["remove-write-leftovers"]["paths"], json::array({".sessions.json.4000000-ab12.tmp"}));
  // The two oldest copies, by age, are removed, and copies 3 to 5 stay.
  EXPECT_EQ(actions["prune-damaged-copies"]["paths"],
            json::array({"providers.json.corrupt-2026-01-01T00-00-00.000Z", "providers.json.corrupt-2026-02-01T00-00-00.000Z"}));
  // The torn file is moved aside, not deleted; its new name comes from the action.
  ASSERT_EQ(actions["set-aside-damaged"]["paths"].size(), 1u);

  EXPECT_FALSE(fs::exists(home.leftover));
  // The fresh temporary file is still there, since a write may still be using it.
  EXPECT_TRUE(fs::exists(dir / ".settings.json.4000001-cd34.tmp"));
  EXPECT_TRUE(fs::is_directory(dir / "diagnostics"));
  // The damaged file is kept aside, byte for byte, and defaults apply.
  EXPECT_FALSE(fs::exists(dir / "tavlo" / "settings.json"));
  // The set-aside copy stays in the same folder as the original and keeps its bytes.
  const fs::path kept = dir / actions["set-aside-damaged"]["paths"][0].get<std::string>();
  EXPECT_EQ(kept.parent_path(), dir / "tavlo");
  EXPECT_EQ(*zelvo::read_whole_file(kept), "{\"env\": ");
  // User data is untouched.
  EXPECT_EQ(*zelvo::read_whole_file(dir / "agent-preferences.json"), R"({"permissionMode":"default"})");
  EXPECT_EQ(*zelvo::read_whole_file(home.transcript), R"({"type":"session","id":"s1"})" "\n");
  // The three newest copies of the damaged file remain.
  for (int i = 3; i <= 5; ++i)
    EXPECT_TRUE(fs::exists(dir / ("providers.json.corrupt-2026-0" + std::to_string(i) + "-01T00-00-00.000Z"))) << i;

  // A second report shows the repaired checks back to ok.
  const json after = body(home.api.call("GET", "/api/doctor/report"))["report"];
  for (const char* id : {"stored-files", "write-leftovers", "agent-home"}) EXPECT_EQ(check_of(after, id)["status"], "ok") << id;
  // The remaining copies are within the number kept, so there is nothing left to repair.
  EXPECT_FALSE(check_of(after, "damaged-copies")["repairable"]);
  // A second repair finds nothing to do and says so.
  EXPECT_FALSE(body(home.api.call("POST", "/api/doctor/repair", "{}"))["result"]["changed"]);
}

TEST(DoctorTest, UnwritableFolderIsAnError) {
  ApiHarness api;
  fs::create_directories(api.home / "tavlo");
  json check;
  {
    // While this object is in scope the folder is closed to writes; holds() is false where the
    // file system does not enforce this.
    const testing::ClosedFolder closed(api.home / "tavlo");
    ASSERT_TRUE(closed.holds()) << "this file system cannot close a folder to root";
    // The report is taken while the folder is closed, so the write probe fails inside it.
    check = check_of(body(api.call("GET", "/api/doctor/report"))["report"], "agent-home");
  }
  EXPECT_EQ(check["status"], "error");
  // The folder is named relative to the agent home.
  EXPECT_EQ(check["details"]["unwritableFolders"][0]["folder"], "tavlo");
}

TEST(DoctorTest, ProviderCheckReachesTheDefaultProviderWithinItsTimeOut) {
  testing::FakeModelService service;
  ApiHarness api;
  models::Connection connection;
  connection.base_url = service.base();
  connection.api_key = "sk-doctor-probe-51x";
  connection.model = "fake-model-1";
  // The doctor reaches the fake service through this connection instead of any stored provider.
  api.services->active_connection = [&connection] { return std::optional<models::Connection>(connection); };

  json check = check_of(body(api.call("GET", "/api/doctor/report"))["report"], "provider");
  EXPECT_EQ(check["status"], "ok") << check.dump();
  // A passing check sent exactly one request, using the configured model.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].json()["model"], "fake-model-1");

  testing::FakeReply hang;
  hang.hang = true;
  // The next reply never comes, so the check must give up on its own time limit.
  service.push(hang);
  check = check_of(body(api.call("GET", "/api/doctor/report"))["report"], "provider");
  EXPECT_EQ(check["status"], "error");
  EXPECT_NE(check["summary"].get<std::string>().find("No answer within 2 s"), std::string::npos) << check.dump();

  // The failure message carries the key, and the check must not pass the key on.
  service.fail_next(1, 401, "authentication_error", "bad key sk-doctor-probe-51x");
  check = check_of(body(api.call("GET", "/api/doctor/report"))["report"], "provider");
  EXPECT_EQ(check["status"], "error");
  EXPECT_EQ(check.dump().find("sk-doctor-probe-51x"), std::string::npos) << check.dump();
}

}  // namespace
}  // namespace vesper::diagnostics
