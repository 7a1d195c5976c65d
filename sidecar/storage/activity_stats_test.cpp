/*
 * Checks ActivityStats against a fixed set of transcripts in a temporary home, with the time zone
 * pinned so local days are predictable. After appends, rewrites, replacement and removal, a cached
 * instance's answer is compared with a fresh instance's full count. last_reads() shows whether
 * files were skipped, read from their tail or read whole. Further cases cover converting ISO times
 * to local days and the HTTP endpoint's range handling through an in-process API harness.
 */
#include "storage/activity_stats.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "testing/api_harness.h"
#include "util/time_format.h"

namespace vesper::storage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ApiHarness;
using testing::TempDir;
using testing::write_text;

// Local days depend on the zone: pin one (a POSIX rule, no zone files needed).
class ZonePinned : public ::testing::Test {
 protected:
  // Every test starts in UTC so that expected dates do not depend on the machine's zone.
  void SetUp() override { pin("UTC0"); }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  void pin(const char* zone) {
    // Only the first pin saves the zone, so TearDown restores the zone in force before the test
    // even after several pins.
    if (!saved_) saved_ = std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::optional<std::string>("");
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ; without it, local time conversions may keep the old
    // zone.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// One JSON Lines record: dump yields a single line with no inner newline.
std::string line(const json& record) { return record.dump() + "\n"; }

json user(const std::string& id, const std::string& when) {
  return {{"id", id}, {"type", "user"}, {"content", "hello"}, {"timestamp", when}};
}
json assistant(const std::string& id, const std::string& when, const std::string& model, json block) {
  return {{"id", id}, {"type", "assistant"}, {"content", json::array({std::move(block)})}, {"model", model}, {"timestamp", when}};
}
json text_block() { return {{"type", "text"}, {"text", "ok"}}; }
json tool_block(const std::string& id) { return {{"type", "tool_use"}, {"id", id}, {"name", "Glob"}, {"input", json::object()}}; }
// A usage record names no model. The expectations show its tokens going to the model of the
// preceding assistant message.
json usage(const std::string& when, json counts) { return {{"type", "usage"}, {"usage", std::move(counts)}, {"timestamp", when}}; }

// Append mode grows the file in place, keeping its device and inode, so the cache can treat it as
// appended.
void append_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary | std::ios::app) << text; }

// kDay1 and kDay2 fall on different UTC days and become different local days under UTC0.
constexpr const char* kDay1 = "2026-03-01T10:00:00.000Z";
constexpr const char* kDay2 = "2026-03-02T09:30:00.000Z";

// Two projects: session A spans two days and two models; session B has
// noise a transcript can hold (blank, invalid and torn lines); C is empty.
struct TranscriptSet {
  TempDir home;
  fs::path projects = home / "projects";
  fs::path a = projects / "-work-app" / "a.jsonl";
  fs::path b = projects / "-work-lib" / "b.jsonl";

  TranscriptSet() {
    // A, day 1: u1 plus a1's text and tool parts, which count as one message with one tool call,
    // and 200 tokens to m-large. Day 2: u2 and a2, with 15 tokens to m-small.
    write_text(a, line({{"type", "session"}, {"id", "a"}, {"createdAt", kDay1}}) + line(user("u1", kDay1)) +
                      line(assistant("a1", kDay1, "m-large", text_block())) +
                      line(assistant("a1", kDay1, "m-large", tool_block("t1"))) +
                      line(usage(kDay1, {{"input_tokens", 100}, {"output_tokens", 50},
                                         {"cache_read_input_tokens", 30}, {"cache_creation_input_tokens", 20}})) +
                      line(user("u2", kDay2)) + line(assistant("a2", kDay2, "m-small", text_block())) +
                      line(usage(kDay2, {{"input_tokens", 10}, {"output_tokens", 5}})));
    // B, all on day 2: a blank line, "not json", u1, assistant a1 split into two tool parts (two
    // tool calls), 1000 output tokens to m-large, and finally a user line cut off without its
    // newline.
    write_text(b, line({{"type", "session"}, {"id", "b"}}) + "\n" + "not json\n" + line(user("u1", kDay2)) +
                      line(assistant("a1", kDay2, "m-large", tool_block("t1"))) +
                      line(assistant("a1", kDay2, "m-large", tool_block("t2"))) +
                      line(usage(kDay2, {{"output_tokens", 1000}})) + R"({"id":"u9","type":"user","timest)");
    // C holds only its session line, so it is read but never active and adds no session.
    write_text(projects / "-work-lib" / "c.jsonl", line({{"type", "session"}, {"id", "c"}}));
    // Not .jsonl, so it is skipped despite holding a user line.
    write_text(projects / "-work-lib" / "notes.txt", line(user("x", kDay1)));
  }
};

// Day 2 messages are u2 and a2 from A plus u1 and a1 from B, giving 4; every tool call on that day
// comes from B. Totals: 6 messages, 3 tool calls, and output tokens 50+5+1000 = 1055.
const json kExpected = {
    {"dailyActivity",
     {{{"date", "2026-03-01"}, {"sessionCount", 1}, {"messageCount", 2}, {"toolCallCount", 1}},
      {{"date", "2026-03-02"}, {"sessionCount", 2}, {"messageCount", 4}, {"toolCallCount", 2}}}},
    {"dailyModelTokens",
     {{{"date", "2026-03-01"}, {"tokensByModel", {{"m-large", 200}}}},
      {{"date", "2026-03-02"}, {"tokensByModel", {{"m-large", 1000}, {"m-small", 15}}}}}},
    {"dailyTokens",
     {{{"date", "2026-03-01"}, {"inputTokens", 100}, {"outputTokens", 50}, {"cacheReadTokens", 30}, {"cacheCreationTokens", 20}},
      {{"date", "2026-03-02"}, {"inputTokens", 10}, {"outputTokens", 1005}, {"cacheReadTokens", 0}, {"cacheCreationTokens", 0}}}},
    {"totals",
     {{"sessions", 2}, {"messages", 6}, {"toolCalls", 3}, {"inputTokens", 110}, {"outputTokens", 1055},
      {"cacheReadTokens", 30}, {"cacheCreationTokens", 20}}}};

const ActivityRange kAll{"all", {}};

using ActivityStatsTest = ZonePinned;

TEST_F(ActivityStatsTest, CountsSessionsMessagesToolCallsAndTokenKindsPerDay) {
  TranscriptSet set;
  ActivityStats stats(set.projects);
  EXPECT_EQ(stats.compute(kAll), kExpected);
  // a, b and c are each read once; notes.txt is never opened.
  EXPECT_EQ(stats.last_reads().full_reads, 3u);

  // Unchanged files are not read again.
  EXPECT_EQ(stats.compute(kAll), kExpected);
  EXPECT_EQ(stats.last_reads().full_reads + stats.last_reads().appended_reads, 0u);

  // Days follow the local zone: 10:00 UTC on March 1 is already March 2 at UTC+14.
  pin("XST-14");
  // A new instance, because the first one keeps day tallies made under UTC for files that have not
  // changed.
  ActivityStats east(set.projects);
  // At UTC+14, kDay1 (10:00Z) is 00:00 on March 2 and kDay2 (09:30Z) is 23:30 on March 2, so all
  // six messages land on one day.
  const json shifted = east.compute(kAll);
  ASSERT_EQ(shifted["dailyActivity"].size(), 1u);
  EXPECT_EQ(shifted["dailyActivity"][0]["date"], "2026-03-02");
  EXPECT_EQ(shifted["dailyActivity"][0]["messageCount"], 6);
}

TEST_F(ActivityStatsTest, ReadsOnlyAppendedBytesAndAgreesWithAFreshCount) {
  TranscriptSet set;
  ActivityStats stats(set.projects);
  stats.compute(kAll);

  // One more turn, the assistant message split across two appends and the
  // torn user line of B completed: each counted once, the model carried over.
  append_text(set.a, line(user("u3", kDay2)) + line(assistant("a3", kDay2, "m-small", text_block())));
  // Completes B's torn line; the joined text is a valid user record u9 timed on day 2.
  append_text(set.b, R"(amp":")" + std::string(kDay2) + "\"}\n");
  json after = stats.compute(kAll);
  // A and B grew from their old start, so both are read from their tail; C is unchanged and
  // skipped.
  EXPECT_EQ(stats.last_reads().appended_reads, 2u);
  EXPECT_EQ(stats.last_reads().full_reads, 0u);
  // The second half of a3 plus a usage record: a3 gains a tool call without counting as a new
  // message, and 7+3 tokens go to a3's model.
  append_text(set.a, line(assistant("a3", kDay2, "m-small", tool_block("t9"))) +
                         line(usage(kDay2, {{"input_tokens", 7}, {"cache_read_input_tokens", 3}})));
  after = stats.compute(kAll);
  EXPECT_EQ(stats.last_reads().appended_reads, 1u);

  // The incremental answer must equal a cold count of the same files.
  EXPECT_EQ(after, ActivityStats(set.projects).compute(kAll));
  EXPECT_EQ(after["dailyActivity"][1]["messageCount"], 7);  // u3, a3 and B's completed u9
  EXPECT_EQ(after["dailyActivity"][1]["toolCallCount"], 3);
  // m-small on day 2: 15 from a2's usage plus 10 from the appended usage.
  EXPECT_EQ(after["dailyModelTokens"][1]["tokensByModel"]["m-small"], 25);
}

struct ChangeCase {
  const char* name;
  void (*change)(const TranscriptSet& set);
};

class TranscriptChanges : public ZonePinned, public ::testing::WithParamInterface<ChangeCase> {};

// Whatever happened to a transcript, the cached answer must equal a fresh
// count; a file that did not simply grow is read again from the start.
TEST_P(TranscriptChanges, ReadAgainFromTheStart) {
  TranscriptSet set;
  ActivityStats stats(set.projects);
  stats.compute(kAll);
  GetParam().change(set);
  const json cached = stats.compute(kAll);
  // No change case may be taken for an append; each falls to a full read or a dropped entry.
  EXPECT_EQ(stats.last_reads().appended_reads, 0u);
  EXPECT_EQ(cached, ActivityStats(set.projects).compute(kAll));
  // Makes sure the change had an effect, so that the equality above is not trivially true.
  EXPECT_NE(cached, kExpected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TranscriptChanges,
    ::testing::Values(
        ChangeCase{"shrank", [](const TranscriptSet& set) { write_text(set.a, line(user("u1", kDay1))); }},
        ChangeCase{"replaced by a longer file",
                   [](const TranscriptSet& set) {
                     // The new file is built beside the old one and renamed over it, so the path
                     // gets a new inode and a different first line.
                     const fs::path next = set.a.string() + ".tmp";
                     std::ifstream in(set.a, std::ios::binary);
                     write_text(next, line(user("u0", kDay1)) + std::string(std::istreambuf_iterator<char>(in), {}));
                     fs::rename(next, set.a);
                   }},
        ChangeCase{"rewritten in place, longer, different start",
                   [](const TranscriptSet& set) {
                     std::ifstream in(set.a, std::ios::binary);
                     const std::string old(std::istreambuf_iterator<char>(in), {});
                     // Opening with ios::in as well does not truncate, so the inode stays and the
                     // file grows; only the changed first bytes show that it is not an append.
                     std::ofstream(set.a, std::ios::binary | std::ios::in) << line(user("u0", kDay1)) + old;
                   }},
        ChangeCase{"rewritten in place, same size",
                   [](const TranscriptSet& set) {
                     std::ifstream in(set.a, std::ios::binary);
                     std::string text(std::istreambuf_iterator<char>(in), {});
                     // "user" and "note" have the same length, so the file size is unchanged.
                     text.replace(text.find(R"("type":"user")"), 13, R"("type":"note")");
                     std::ofstream(set.a, std::ios::binary | std::ios::in) << text;
                     // With the size equal, only mtime can show the change. Moving it five seconds
                     // ahead keeps it distinct even if both writes fall in one timestamp tick.
                     fs::last_write_time(set.a, fs::last_write_time(set.a) + std::chrono::seconds(5));
                   }},
        ChangeCase{"removed", [](const TranscriptSet& set) { fs::remove(set.a); }}),
    [](const ::testing::TestParamInfo<ChangeCase>& change_case) {
      // gtest allows only letters, digits and underscores in parameter names, so any other
      // character becomes '_'.
      std::string name = change_case.param.name;
      for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      return name;
    });

TEST_F(ActivityStatsTest, LocalDayOfIsoTimes) {
  // XST-8 is the POSIX rule for UTC+8.
  pin("XST-8");
  // At UTC+8, 20:00Z is 04:00 on the next day and 15:59:59.999Z is 23:59:59.999 on the same day.
  // 23:30-05:00 is 04:30Z, which is 12:30 local on January 2. A time with no zone or with month 13
  // gives an empty day.
  const std::pair<const char*, const char*> cases[] = {
      {"2026-01-01T20:00:00Z", "2026-01-02"},
      {"2026-01-01T15:59:59.999Z", "2026-01-01"},
      {"2026-01-02T03:00:00+08:00", "2026-01-02"},
      {"2026-01-01T23:30:00-05:00", "2026-01-02"},
      {"2024-02-29T12:00:00Z", "2024-02-29"},
      {"2026-01-01T20:00:00", ""},  // no zone
      {"2026-13-01T00:00:00Z", ""},
      {"yesterday", ""},
      {"", ""},
  };
  for (const auto& [time, day] : cases) EXPECT_EQ(local_day_of(std::string_view(time)), day) << time;
}

TEST_F(ActivityStatsTest, EndpointAnswersRangesAndRejectsUnknownOnes) {
  ApiHarness api;
  const auto now = std::chrono::system_clock::now();
  // The earlier message is 40 days back: outside today, 1d and 30d, but inside 41d.
  const std::string today = util::iso8601(now), long_ago = util::iso8601(now - std::chrono::hours(24 * 40));
  write_text(api.home / "projects" / "-p" / "s.jsonl",
             line(user("u1", long_ago)) + line(user("u2", today)) + line(user("u3", today)));

  const json all = ApiHarness::json_of(api.call("GET", "/api/activity-stats"));
  EXPECT_EQ(all["range"], "all");
  EXPECT_TRUE(all["generatedAt"].is_string());
  EXPECT_EQ(all["stats"]["dailyActivity"].size(), 2u);
  // There are no usage records, so the token list is empty rather than missing.
  EXPECT_EQ(all["stats"]["dailyModelTokens"], json::array());

  for (const char* range : {"today", "1d", "30d"}) {
    const json answer = ApiHarness::json_of(api.call("GET", std::string("/api/activity-stats/") + range));
    EXPECT_EQ(answer["range"], range);
    ASSERT_EQ(answer["stats"]["dailyActivity"].size(), 1u) << range;
    EXPECT_EQ(answer["stats"]["dailyActivity"][0]["messageCount"], 2) << range;
  }
  // 41d starts 40 days back and so includes u1, giving 3 messages.
  EXPECT_EQ(ApiHarness::json_of(api.call("GET", "/api/activity-stats/41d"))["stats"]["totals"]["messages"], 3);

  // Each breaks one rule: zero, above 3660, a sign, no digits, no 'd' suffix, an unknown word, or
  // text after the suffix.
  for (const char* range : {"0d", "3661d", "-1d", "d", "30", "week", "30dd"}) {
    const http::Response bad = api.call("GET", std::string("/api/activity-stats/") + range);
    EXPECT_EQ(bad.status, 400) << range;
    EXPECT_EQ(ApiHarness::json_of(bad)["error"], "INVALID_RANGE") << range;
  }
}

}  // namespace
}  // namespace vesper::storage
