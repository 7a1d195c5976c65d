/*
 * Tests for the storage layer: atomic saves of stored JSON, moving damaged files aside, clearing
 * leftovers of interrupted writes at start, and the session index and the diagnostics log. Each
 * test works in its own TempDir as the agent home, so files from one test never reach another.
 * Stores are often built in an inner scope and then built again over the same folder, so what is
 * checked afterwards came back from disk and not from memory.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "common/whole_file.h"
#include "storage/diagnostics_log.h"
#include "storage/json_document.h"
#include "storage/session_store.h"
#include "storage/stored_json.h"
#include "testing/api_harness.h"

namespace vesper::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Returns bare file names in directory order, which is unspecified, so callers compare it only
// against sizes or single-entry lists.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
  return files;
}

TEST(StoredJsonTest, AFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  // The first save goes through normally, so the file holds {"old": true} before the limit is
  // lowered.
  save_stored_json(file, {{"old", true}});
  // A size limit below the new data makes the write itself fail half way.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which terminates the process by default; ignoring it
  // makes the oversized write fail with an error that save_stored_json turns into
  // std::system_error.
  std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(save_stored_json(file, {{"much longer new contents", true}}), std::system_error);
  // The limit is restored before anything else is read or written, so the rest of this test and
  // later tests in the same process write normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(*load_stored_json(file, StoredFileReports::console()).value, (nlohmann::json{{"old", true}}));
  // Only the original remains, so the failed atomic write also left no temporary file beside it.
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

// Every kind of damage keeps the file's bytes beside it, records one event and
// reads as missing; a later save starts afresh without touching the kept copy.
TEST(StoredJsonTest, DamagedFilesAreKeptAsideReportedAndReadAsMissing) {
  struct Case {
    const char* name;
    std::string text;
    std::string reason;
  };
  // The third case nests 500 arrays, far past the depth the stored-file parser accepts.
  const Case cases[] = {
      {"torn", "{\"a\": ", "not valid JSON"},
      {"not an object", "[1, 2]", "the top level is not an object"},
      {"too deep", std::string(500, '[') + std::string(500, ']'), "nested deeper than 128 levels"},
  };
  for (const auto& c : cases) {
    // A fresh home for each case, so each case sees exactly one kept copy and one diagnostics
    // event.
    TempDir home;
    DiagnosticsLog diagnostics(home.path());
    StoredFileReports reports(&diagnostics);
    const fs::path file = home / "settings.json";
    testing::write_text(file, c.text);

    JsonDocument document(file, reports);
    EXPECT_EQ(document.read(), nlohmann::json::object()) << c.name;
    std::vector<fs::path> kept;
    // rfind with position 0 only matches at the start, so this is a prefix test on the name.
    for (const auto& name : files_in(home.path()))
      if (name.string().rfind("settings.json.corrupt-", 0) == 0) kept.push_back(name);
    ASSERT_EQ(kept.size(), 1u) << c.name;
    EXPECT_EQ(*zelvo::read_whole_file(home / kept[0].string()), c.text) << c.name;
    // The damaged file was renamed, not copied: nothing is left under the original name.
    EXPECT_FALSE(fs::exists(file)) << c.name;

    const auto events = diagnostics.recent(10);
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0]["severity"], "error");
    EXPECT_EQ(events[0]["details"]["reason"], c.reason) << c.name;
    // The event's summary names the kept copy, so a reader of the log can find the saved bytes.
    EXPECT_NE(events[0]["summary"].get<std::string>().find(kept[0].string()), std::string::npos);

    // Writing after damage creates a new settings.json, while the .corrupt- copy keeps the damaged
    // text.
    document.update([](nlohmann::json& value) { value["theme"] = "dark"; });
    EXPECT_EQ(document.read(), (nlohmann::json{{"theme", "dark"}})) << c.name;
    EXPECT_EQ(*zelvo::read_whole_file(home / kept[0].string()), c.text) << c.name;
  }
}

TEST(StoredJsonTest, LeftoversOfInterruptedWritesAreRemovedAtStart) {
  TempDir home;
  // One leftover in the home folder and one in diagnostics/, the two folders cleaned at start.
  testing::write_text(home / ".settings.json.999999999-1.tmp", "{\"half");
  testing::write_text(home / "diagnostics/.events.jsonl.ab12cd.tmp", "x");
  testing::write_text(home / "settings.json", "{}");
  // Building the services is what clears the leftovers.
  api::Services services(home.path());
  EXPECT_EQ(files_in(home.path()).size(), 2u);  // settings.json, diagnostics
  // Removing leftovers is reported on stderr only, so no events file appears in diagnostics/.
  EXPECT_EQ(files_in(home / "diagnostics"), std::vector<fs::path>{});
}

TEST(SessionStoreTest, PersistsListsNewestFirstAndPages) {
  TempDir home;
  std::vector<std::string> ids;
  {
    SessionStore store(home.path());
    // Sessions alternate folders (i = 0 and 2 in /srv/b, 1 and 3 in /srv/a) and are dated day 1 to
    // 4, so ids[3] is the newest.
    for (int i = 0; i < 4; ++i) {
      SessionRecord record;
      record.work_dir = i % 2 ? "/srv/a" : "/srv/b";
      record.created_at = record.modified_at = "2026-01-0" + std::to_string(i + 1) + "T00:00:00.000Z";
      ids.push_back(store.create(record).id);
    }
  }
  // The first store went out of scope above, so this one reads the index back from disk.
  SessionStore reloaded(home.path());
  auto all = reloaded.list({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id, ids[3]);
  EXPECT_EQ(all[3].id, ids[0]);

  // Limit 2, offset 1: the newest (ids[3]) is skipped and the page is ids[2], ids[1].
  auto page = reloaded.list({"", 2, 1});
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, ids[2]);
  // An offset past the four records gives an empty page rather than an error.
  EXPECT_TRUE(reloaded.list({"", 10, 9}).empty());

  // The project filter matches work_dir here: ids[3] and ids[1], still newest first.
  auto project = reloaded.list({"/srv/a", 0, 0});
  ASSERT_EQ(project.size(), 2u);
  EXPECT_EQ(project[0].id, ids[3]);

  // project_key_for turns "/srv/a" into "-srv-a", and the transcript is named after the session
  // id.
  EXPECT_EQ(all[0].transcript_path, home / "projects" / "-srv-a" / (ids[3] + ".jsonl"));
}

TEST(SessionStoreTest, RemoveDeletesTheTranscript) {
  TempDir home;
  SessionStore store(home.path());
  SessionRecord record;
  record.work_dir = "/tmp";
  record = store.create(record);
  testing::write_text(record.transcript_path, "{}\n");
  // The first removal succeeds; the second finds nothing and returns false.
  EXPECT_TRUE(store.remove(record.id));
  EXPECT_FALSE(fs::exists(record.transcript_path));
  EXPECT_FALSE(store.remove(record.id));
  // A fresh store does not find the id either, so the removal was saved to the index.
  EXPECT_FALSE(SessionStore(home.path()).find(record.id));
}

// Writes the text exactly as given with no newline added, which lets a test leave a line
// unfinished.
void append_line(const fs::path& file, const std::string& line) { std::ofstream(file, std::ios::app) << line; }

// Of the five lines, the second "m1" assistant line continues the first and the usage line is not
// a message type, so three messages are counted.
TEST(SessionStoreTest, KeepsMessageCountsAsTheTranscriptGrows) {
  TempDir home;
  SessionRecord record;
  record.work_dir = "/srv/a";
  {
    SessionStore store(home.path());
    record = store.create(record);
    const auto& transcript = record.transcript_path;
    append_line(transcript, R"({"type":"user","content":"hi"})" "\n");
    append_line(transcript, R"({"type":"assistant","id":"m1","content":[{"type":"text","text":"a"}]})" "\n");
    append_line(transcript, R"({"type":"assistant","id":"m1","content":[{"type":"thinking","thinking":"b"}]})" "\n");
    append_line(transcript, R"({"type":"usage","input_tokens":1})" "\n");
    append_line(transcript, R"({"type":"assistant","id":"m2","content":"c"})" "\n");
    ASSERT_TRUE(store.touch(record.id));
    EXPECT_EQ(store.find(record.id)->tally.count, 3u);
    EXPECT_EQ(store.summary(*store.find(record.id))["messageCount"], 3);

    // A line still being written is counted once it is whole.
    append_line(transcript, R"({"type":"user","content":"again"})");
    // Without a trailing newline the line is not yet whole, so counted_bytes stays at the last
    // newline and the count stays 3.
    store.touch(record.id);
    EXPECT_EQ(store.find(record.id)->tally.count, 3u);
    append_line(transcript, "\n");
    store.touch(record.id);
    EXPECT_EQ(store.find(record.id)->tally.count, 4u);
  }
  // Lines appended while the index was not updated (a crash) are counted at start.
  append_line(record.transcript_path, R"({"type":"assistant","id":"m3","content":"d"})" "\n");
  // The store reloaded from disk brings the tally up to the transcript's current end, giving 5.
  EXPECT_EQ(SessionStore(home.path()).find(record.id)->tally.count, 5u);
}

TEST(SessionStoreTest, ADamagedIndexIsRebuiltFromTheTranscripts) {
  TempDir home;
  std::vector<SessionRecord> created;
  {
    SessionStore store(home.path());
    // The first work_dir contains a space, which project_key_for also turns into "-".
    for (const char* dir : {"/srv/one project", "/srv/two"}) {
      SessionRecord record;
      record.work_dir = dir;
      record.zelvo_project_key = "key";
      created.push_back(store.create(record));
      // The title is expected to come from this first user message with its run of spaces
      // collapsed to one.
      append_line(created.back().transcript_path, R"({"type":"user","content":"Fix   the build","timestamp":"t"})" "\n");
      store.touch(created.back().id);
    }
  }
  // A transcript from before session lines were written.
  testing::write_text(home / "projects/-srv-old/legacy-id.jsonl",
                      R"({"type":"user","content":"old work","timestamp":"2025-01-01T00:00:00.000Z"})" "\n");
  // A truncated index is damaged, so loading moves it aside and rebuilds from the transcripts
  // under projects/.
  testing::write_text(home / "sessions.json", "{\"sessions\": [");

  SessionStore rebuilt(home.path());
  // Three records: the two created above plus the legacy transcript.
  EXPECT_EQ(rebuilt.count(), 3u);
  for (const auto& before : created) {
    const auto after = rebuilt.find(before.id);
    ASSERT_TRUE(after) << before.id;
    EXPECT_EQ(after->work_dir, before.work_dir);
    EXPECT_EQ(after->created_at, before.created_at);
    // The project key is restored from the session line that create wrote at the top of each
    // transcript.
    EXPECT_EQ(after->zelvo_project_key, "key");
    EXPECT_EQ(after->title, "Fix the build");
    EXPECT_EQ(after->tally.count, 1u);
  }
  // With no session line, the id is taken from the file name and created_at from the first
  // message's timestamp.
  const auto legacy = rebuilt.find("legacy-id");
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->title, "old work");
  EXPECT_EQ(legacy->created_at, "2025-01-01T00:00:00.000Z");
  // The rebuilt index is saved, and the damaged one kept.
  EXPECT_EQ(SessionStore(home.path()).count(), 3u);
  bool kept = false;
  for (const auto& name : files_in(home.path())) kept |= name.string().rfind("sessions.json.corrupt-", 0) == 0;
  EXPECT_TRUE(kept);
}

TEST(SessionStoreTest, WrongFieldsAreSkippedNotFatal) {
  TempDir home;
  // Record "a" has a numeric title, a string worktree and a string messageCount; the other entries
  // lack an id, are not objects, or have an empty id.
  testing::write_text(home / "sessions.json", R"({"sessions": [
    {"id": "a", "title": 5, "workDir": "/srv/a", "worktree": "yes", "messageCount": "many"},
    {"title": "no id"}, 7, {"id": ""}]})");
  SessionStore store(home.path());
  // Only "a" survives: entries without a usable id are dropped and the rest are loaded.
  ASSERT_EQ(store.count(), 1u);
  const auto record = store.find("a");
  // Fields of the wrong type fall back to their defaults instead of failing the whole record.
  EXPECT_EQ(record->title, "");
  EXPECT_EQ(record->work_dir, "/srv/a");
  EXPECT_TRUE(record->worktree.is_null());
  // Bad fields alone do not count as damage, so the index is not moved aside.
  EXPECT_TRUE(fs::exists(home / "sessions.json"));
}

TEST(DiagnosticsLogTest, StaysBoundedKeepsNewestAndSkipsTornLines) {
  TempDir home;
  // The second argument caps the events file at 4096 bytes, so 200 appends must drop older events.
  DiagnosticsLog log(home.path(), 4096);
  for (int i = 0; i < 200; ++i) log.append({{"type", "t"}, {"severity", "warn"}, {"summary", "event " + std::to_string(i)}});
  EXPECT_LE(fs::file_size(home / "diagnostics/events.jsonl"), 4096u);
  const nlohmann::json recent = log.recent(3);
  ASSERT_EQ(recent.size(), 3u);
  // recent() lists the newest first.
  EXPECT_EQ(recent[0]["summary"], "event 199");
  EXPECT_EQ(recent[2]["summary"], "event 197");

  // An unfinished line at the end of the file, as if a writer had stopped half way.
  std::ofstream(home / "diagnostics/events.jsonl", std::ios::app) << "{\"summary\": \"torn";
  EXPECT_EQ(log.recent(1)[0]["summary"], "event 199");
  log.append({{"type", "t"}, {"severity", "info"}, {"summary", "after torn"}});
  // An append after the torn line can still be read back, so the torn line does not hide later
  // events.
  EXPECT_EQ(log.recent(1)[0]["summary"], "after torn");
  const nlohmann::json status = log.status();
  EXPECT_GT(status["eventCount"].get<int>(), 3);
  // Exactly one counted event is left out of recentErrorCount; "after torn" is the only event
  // appended with a severity other than warn.
  EXPECT_EQ(status["recentErrorCount"].get<int>(), status["eventCount"].get<int>() - 1);
}

}  // namespace
}  // namespace vesper::storage
