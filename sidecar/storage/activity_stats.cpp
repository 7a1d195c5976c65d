/*
 * Builds per-day activity totals from JSON Lines transcripts two folder levels below the projects
 * folder, keeping each transcript's parsed tally between calls. compute() takes the lock, resets
 * the read counters and calls refresh(). refresh() marks every cached entry unseen, walks the
 * folders and hands each .jsonl file to update(), then erases entries still unseen. update() uses
 * stat data and the first bytes to choose between skipping a file, reading only its new tail, or
 * resetting the entry and reading it whole. compute() then merges each transcript's days from the
 * range start onward into date-ordered JSON.
 */
#include "storage/activity_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>

namespace vesper::storage {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Enough to tell one transcript from another: it starts with the session line.
constexpr std::size_t kHeadBytes = 256;
// The upper limit for an "<n>d" range, in days.
constexpr unsigned kMaxRangeDays = 3660;

// Reads [offset, end) of an open file; shorter when the file is shorter.
std::string read_span(int fd, std::uint64_t offset, std::uint64_t end) {
  // An empty or inverted span reads nothing and yields an empty string; for example, offset 300
  // with end 256 gives zero bytes.
  std::string bytes(end > offset ? end - offset : 0, '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(offset + filled));
    // Zero means end of file and a negative value means an error. Either way the bytes already
    // read are kept, so a file that shrank mid-read gives a shorter string.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

// Owns one read-only descriptor and closes it on destruction; copying is deleted so it is closed
// exactly once. A failed open leaves fd() negative.
class OpenFile {
 public:
  explicit OpenFile(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~OpenFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One local day summed over all transcripts; sessions counts the transcripts active on that day.
struct DayTotals {
  std::uint64_t sessions = 0;
  std::uint64_t messages = 0;
  std::uint64_t tool_calls = 0;
  std::map<std::string, TokenCounts> tokens_by_model;
};

// Shared by the per-day and total token objects so both use the same four key names.
json token_kinds_json(const TokenCounts& counts) {
  return {{"inputTokens", counts.input},
          {"outputTokens", counts.output},
          {"cacheReadTokens", counts.cache_read},
          {"cacheCreationTokens", counts.cache_creation}};
}

}  // namespace

std::optional<ActivityRange> parse_activity_range(std::string_view name, const std::string& today) {
  // The empty first day sorts before every date key, so compute() starts from the earliest day.
  if (name == "all") return ActivityRange{"all", {}};
  if (name == "today") return ActivityRange{"today", today};
  unsigned days = 0;
  // A bare "d" is rejected here, and so is text without the suffix, such as "30" or "week".
  if (name.size() < 2 || name.back() != 'd') return std::nullopt;
  const auto digits = name.substr(0, name.size() - 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), days);
  // from_chars must consume every digit. "30dd" leaves "30d", whose 'd' stops the parse early, and
  // "-1d" fails because an unsigned parse rejects the sign.
  if (error != std::errc() || end != digits.data() + digits.size() || days < 1 || days > kMaxRangeDays)
    return std::nullopt;
  // Noon keeps the step back on the right calendar day across clock changes.
  std::tm local{};
  const std::time_t now = std::time(nullptr);
  localtime_r(&now, &local);
  local.tm_hour = 12;
  // Steps back days-1 days so that today counts: "7d" subtracts 6. mktime folds a day of month at
  // or below zero into the previous month.
  local.tm_mday -= static_cast<int>(days) - 1;
  // Lets mktime decide whether daylight saving applies on the target day instead of reusing
  // today's flag.
  local.tm_isdst = -1;
  // The name is kept as given, e.g. "30d", alongside the computed first day.
  return ActivityRange{std::string(name), local_day_of(static_cast<std::int64_t>(std::mktime(&local)))};
}

ActivityStats::ActivityStats(fs::path projects_dir) : projects_dir_(std::move(projects_dir)) {}

ActivityStats::ReadCounts ActivityStats::last_reads() const {
  std::lock_guard lock(mutex_);
  return reads_;
}

// Called only from refresh() under mutex_. When cached is non-null it points into transcripts_ for
// this same path; std::map keeps that pointer valid across insertions.
void ActivityStats::update(const fs::path& file, CachedTranscript* cached) {
  struct stat info {};
  // A vanished or non-regular file returns before seen is set, so refresh() drops its entry.
  if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::int64_t mtime_ns = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  // Device and inode separate a file replaced by rename from the same file changed in place.
  const bool same_file = cached && cached->device == info.st_dev && cached->inode == info.st_ino;
  // Same identity, size and mtime: nothing is read, and the entry is only kept alive.
  if (same_file && cached->size == size && cached->mtime_ns == mtime_ns) {
    cached->seen = true;
    return;
  }

  OpenFile opened(file);
  if (opened.fd() < 0) return;  // unreadable now: dropped from the answer, read again next time
  const std::string head = read_span(opened.fd(), 0, std::min<std::uint64_t>(size, kHeadBytes));
  // Counts as an append only when the same file grew and still starts with the stored head. The
  // compared length is the old head's, which cannot exceed the new one because the file grew. A
  // shrink, a replacement or an in-place change to the first 256 bytes falls to a full read.
  const bool appended = same_file && size > cached->size && head.compare(0, cached->head.size(), cached->head) == 0;
  if (!appended) {
    // A full read resets the entry, inserting it for a new path, so read_bytes restarts at zero
    // and the old tally is discarded.
    cached = &transcripts_[file];
    *cached = CachedTranscript{};
    ++reads_.full_reads;
  } else {
    ++reads_.appended_reads;
  }
  cached->device = info.st_dev;
  cached->inode = info.st_ino;
  cached->size = size;
  cached->mtime_ns = mtime_ns;
  cached->head = head;
  cached->seen = true;
  // Reads from the end of the last consumed line up to the size seen by stat; bytes written after
  // the stat wait for the next call.
  const std::string bytes = read_span(opened.fd(), cached->read_bytes, size);
  // Only what feed() consumed advances read_bytes, so an unfinished last line is read again once
  // it is completed, as B's torn user line in the tests shows.
  cached->read_bytes += cached->activity.feed(bytes);
}

void ActivityStats::refresh() {
  // Cleared first so that only files met in this walk survive the erase below.
  for (auto& [path, cached] : transcripts_) cached.seen = false;
  std::error_code ec;
  // Iteration errors end the loop quietly; a missing projects folder gives an empty answer because
  // every entry is then erased.
  for (fs::directory_iterator project(projects_dir_, ec), end; !ec && project != end; project.increment(ec)) {
    std::error_code inner;
    // Only files directly inside each project folder are read; deeper folders are not entered.
    for (fs::directory_iterator file(project->path(), inner); !inner && file != end; file.increment(inner)) {
      if (file->path().extension() != ".jsonl") continue;
      const auto found = transcripts_.find(file->path());
      update(file->path(), found == transcripts_.end() ? nullptr : &found->second);
    }
  }
  std::erase_if(transcripts_, [](const auto& entry) { return !entry.second.seen; });
}

json ActivityStats::compute(const ActivityRange& range) {
  std::lock_guard lock(mutex_);
  // Reset under the lock so that last_reads() reports this call alone.
  reads_ = {};
  refresh();

  std::map<std::string, DayTotals> days;
  std::uint64_t sessions = 0;
  for (const auto& [path, cached] : transcripts_) {
    const auto& own = cached.activity.days();
    bool active = false;
    // Day keys are "YYYY-MM-DD" strings, so text order is date order and lower_bound starts at the
    // first day. There is no upper bound.
    for (auto day = own.lower_bound(range.first_day); day != own.end(); ++day) {
      if (!day->second.active()) continue;
      active = true;
      DayTotals& total = days[day->first];
      ++total.sessions;
      total.messages += day->second.messages;
      total.tool_calls += day->second.tool_calls;
      for (const auto& [model, counts] : day->second.tokens_by_model) total.tokens_by_model[model] += counts;
    }
    // A transcript counts once in totals even when it is active on several days: in the tests A
    // counts on both days, but totals.sessions is 2, not 3.
    sessions += active;
  }

  json activity = json::array(), model_tokens = json::array(), kinds = json::array();
  TokenCounts all_tokens;
  std::uint64_t messages = 0, tool_calls = 0;
  for (const auto& [date, total] : days) {
    activity.push_back({{"date", date},
                        {"sessionCount", total.sessions},
                        {"messageCount", total.messages},
                        {"toolCallCount", total.tool_calls}});
    messages += total.messages;
    tool_calls += total.tool_calls;
    // A day with messages but no usage still appears in dailyActivity, just not in the two token
    // lists.
    if (total.tokens_by_model.empty()) continue;
    json by_model = json::object();
    TokenCounts day_tokens;
    for (const auto& [model, counts] : total.tokens_by_model) {
      // The per-model figure sums all four kinds: in the tests 100+50+30+20 gives 200 for m-large
      // on the first day.
      by_model[model] = counts.total();
      day_tokens += counts;
    }
    all_tokens += day_tokens;
    model_tokens.push_back({{"date", date}, {"tokensByModel", std::move(by_model)}});
    json day_kinds = token_kinds_json(day_tokens);
    day_kinds["date"] = date;
    kinds.push_back(std::move(day_kinds));
  }
  json totals = token_kinds_json(all_tokens);
  totals["sessions"] = sessions;
  totals["messages"] = messages;
  totals["toolCalls"] = tool_calls;
  return {{"dailyActivity", std::move(activity)},
          {"dailyModelTokens", std::move(model_tokens)},
          {"dailyTokens", std::move(kinds)},
          {"totals", std::move(totals)}};
}

}  // namespace vesper::storage
