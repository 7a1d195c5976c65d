#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include "storage/atomic_file.h"
#include "storage/diagnostics_log.h"
#include "storage/session_store.h"
#include "testing/api_harness.h"

namespace vesper::storage {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir)) files.push_back(entry.path().filename());
  return files;
}

TEST(AtomicFileTest, ReplacesWholeFileAndLeavesNoTemporaries) {
  TempDir dir;
  const fs::path file = dir / "nested/settings.json";
  write_json_atomic(file, {{"a", 1}});
  write_json_atomic(file, {{"b", 2}});
  EXPECT_EQ(*read_json(file), (nlohmann::json{{"b", 2}}));
  EXPECT_EQ(files_in(dir / "nested"), std::vector<fs::path>{"settings.json"});
}

TEST(AtomicFileTest, AFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const fs::path file = dir / "settings.json";
  write_file_atomic(file, "old contents");
  // A size limit below the new data makes the write itself fail half way.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 4;
  std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  EXPECT_THROW(write_file_atomic(file, "much longer new contents"), std::runtime_error);
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(*read_file(file), "old contents");
  EXPECT_EQ(files_in(dir.path()), std::vector<fs::path>{"settings.json"});
}

TEST(AtomicFileTest, DamagedJsonReadsAsMissing) {
  TempDir dir;
  testing::write_text(dir / "bad.json", "{\"a\": ");
  EXPECT_FALSE(read_json(dir / "bad.json").has_value());
  EXPECT_FALSE(read_json(dir / "absent.json").has_value());
}

TEST(SessionStoreTest, PersistsListsNewestFirstAndPages) {
  TempDir home;
  std::vector<std::string> ids;
  {
    SessionStore store(home.path());
    for (int i = 0; i < 4; ++i) {
      SessionRecord record;
      record.work_dir = i % 2 ? "/srv/a" : "/srv/b";
      record.created_at = record.modified_at = "2026-01-0" + std::to_string(i + 1) + "T00:00:00.000Z";
      ids.push_back(store.create(record).id);
    }
  }
  SessionStore reloaded(home.path());
  auto all = reloaded.list({});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].id, ids[3]);
  EXPECT_EQ(all[3].id, ids[0]);

  auto page = reloaded.list({"", 2, 1});
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].id, ids[2]);
  EXPECT_TRUE(reloaded.list({"", 10, 9}).empty());

  auto project = reloaded.list({"/srv/a", 0, 0});
  ASSERT_EQ(project.size(), 2u);
  EXPECT_EQ(project[0].id, ids[3]);

  EXPECT_EQ(all[0].transcript_path, home / "projects" / "-srv-a" / (ids[3] + ".jsonl"));
}

TEST(SessionStoreTest, RemoveDeletesTheTranscript) {
  TempDir home;
  SessionStore store(home.path());
  SessionRecord record;
  record.work_dir = "/tmp";
  record = store.create(record);
  testing::write_text(record.transcript_path, "{}\n");
  EXPECT_TRUE(store.remove(record.id));
  EXPECT_FALSE(fs::exists(record.transcript_path));
  EXPECT_FALSE(store.remove(record.id));
  EXPECT_FALSE(SessionStore(home.path()).find(record.id));
}

TEST(DiagnosticsLogTest, StaysBoundedKeepsNewestAndSkipsTornLines) {
  TempDir home;
  DiagnosticsLog log(home.path(), 4096);
  for (int i = 0; i < 200; ++i) log.append({{"type", "t"}, {"severity", "warn"}, {"summary", "event " + std::to_string(i)}});
  EXPECT_LE(fs::file_size(home / "diagnostics/events.jsonl"), 4096u);
  const nlohmann::json recent = log.recent(3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0]["summary"], "event 199");
  EXPECT_EQ(recent[2]["summary"], "event 197");

  std::ofstream(home / "diagnostics/events.jsonl", std::ios::app) << "{\"summary\": \"torn";
  EXPECT_EQ(log.recent(1)[0]["summary"], "event 199");
  log.append({{"type", "t"}, {"severity", "info"}, {"summary", "after torn"}});
  EXPECT_EQ(log.recent(1)[0]["summary"], "after torn");
  const nlohmann::json status = log.status();
  EXPECT_GT(status["eventCount"].get<int>(), 3);
  EXPECT_EQ(status["recentErrorCount"].get<int>(), status["eventCount"].get<int>() - 1);
}

}  // namespace
}  // namespace vesper::storage
