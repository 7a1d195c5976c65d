#include "agent/checkpoints/rewind.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <set>

#include "agent/checkpoints/transcript_turns.h"
#include "common/atomic_file.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::checkpoints {
namespace {

namespace fs = std::filesystem;

// One file to put back: the state to restore, and the state the agent left
// it in (anything else means someone changed it since).
struct PlannedFile {
  std::string path;
  std::optional<std::string> restore;
  std::uint32_t mode = 0644;
  std::optional<std::string> agent_left;
  bool check_agent_left = false;
  bool unrestorable = false;
};

// Puts each planned file back, first keeping what it held in `undo`.
void apply(const CheckpointStore& store, const std::vector<PlannedFile>& plan, Checkpoint& undo, RewindResult& result) {
  for (const auto& file : plan) {
    if (file.unrestorable) {
      result.failed.push_back(file.path);
      continue;
    }
    const auto now = current_hash(file.path);
    if (file.check_agent_left && now != file.agent_left) {
      result.conflicts.push_back(file.path);
      continue;
    }
    if (now == file.restore) {
      result.restored.push_back(file.path);
      continue;
    }
    const auto kept = capture_file(store, file.path);
    std::string error;
    if (kept.too_large) {
      error = "its current content is too large to keep for an undo";
    } else if (restore_file(store, file.path, file.restore, file.mode, &error)) {
      undo.files.push_back({file.path, kept.hash, file.restore, true, false, kept.mode});
      result.restored.push_back(file.path);
      continue;
    }
    std::cerr << "rewind: could not restore " << file.path << ": " << error << '\n';
    result.failed.push_back(file.path);
  }
}

Checkpoint new_rewind_record(const std::string& user_message_id, long index) {
  Checkpoint record;
  record.id = "cp_" + util::random_token(12);
  record.kind = "rewind";
  record.user_message_id = user_message_id;
  record.user_message_index = index;
  record.created_at = util::iso8601_now();
  return record;
}

void replace_transcript(const fs::path& path, const std::string& content) {
  zelvo::write_file_atomic(path, content, zelvo::FileAccess::owner_only);
}

}  // namespace

RewindResult rewind_session(const CheckpointStore& store, const std::string& session_id, const fs::path& transcript_path,
                            const RewindTarget& target) {
  const auto lines = read_transcript_lines(transcript_path);
  const auto turns = user_turns(lines);
  const auto anchor = find_turn(turns, target.user_message_id, target.user_message_index);
  if (!anchor) throw RewindError(404, "TURN_NOT_FOUND", "The turn to rewind to is not in this conversation.");
  if (anchor->id != target.user_message_id && target.expected_content && *target.expected_content != anchor->text) {
    throw RewindError(409, "TURN_MISMATCH",
                      "The conversation changed since it was loaded: reload it and choose the turn again.");
  }

  std::set<std::string> rewound_ids;
  for (const auto& turn : turns)
    if (turn.index >= anchor->index) rewound_ids.insert(turn.id);
  std::vector<Checkpoint> undone;
  for (auto& checkpoint : store.list(session_id))
    if (checkpoint.kind == "turn" && rewound_ids.count(checkpoint.user_message_id)) undone.push_back(std::move(checkpoint));

  // Oldest first: the first turn's "before" is what to restore, the last
  // turn's "after" is what the agent left.
  std::vector<PlannedFile> plan;
  std::map<std::string, std::size_t> planned;
  for (const auto& checkpoint : undone) {
    for (const auto& change : checkpoint.files) {
      auto [slot, fresh] = planned.emplace(change.path, plan.size());
      if (fresh) plan.push_back({change.path, change.before, change.mode, {}, false, false});
      auto& file = plan[slot->second];
      file.agent_left = change.after;
      file.check_agent_left = change.settled;
      file.unrestorable = file.unrestorable || change.too_large;
    }
  }

  RewindResult result;
  result.code_available = !undone.empty();
  Checkpoint record = new_rewind_record(anchor->id, anchor->index);
  if (!undone.empty()) record.work_dir = undone.front().work_dir;
  apply(store, plan, record, result);

  result.messages_removed = count_messages(lines, anchor->line, lines.size());
  record.removed_transcript = store.put_blob(join_lines(lines, anchor->line, lines.size()));
  for (const auto& checkpoint : undone) record.undone_turns.push_back(checkpoint.to_json());
  // Saved before the transcript is cut, so a failure there still leaves the undo.
  store.update(session_id, [&](std::vector<Checkpoint>& checkpoints) {
    std::erase_if(checkpoints, [&](const Checkpoint& checkpoint) {
      return std::any_of(undone.begin(), undone.end(), [&](const Checkpoint& gone) { return gone.id == checkpoint.id; });
    });
    checkpoints.push_back(record);
  });
  replace_transcript(transcript_path, join_lines(lines, 0, anchor->line));
  result.rewind_id = record.id;
  return result;
}

RewindResult undo_rewind(const CheckpointStore& store, const std::string& session_id, const fs::path& transcript_path,
                         const std::string& rewind_id) {
  std::optional<Checkpoint> record;
  for (auto& checkpoint : store.list(session_id))
    if (checkpoint.kind == "rewind" && checkpoint.id == rewind_id) record = std::move(checkpoint);
  if (!record) throw RewindError(404, "REWIND_NOT_FOUND", "That rewind is not known for this conversation.");

  const auto lines = read_transcript_lines(transcript_path);
  if (static_cast<long>(user_turns(lines).size()) != record->user_message_index) {
    throw RewindError(409, "REWIND_OUTDATED", "The conversation has gone on since this rewind, so it cannot be undone.");
  }
  const auto removed = record->removed_transcript ? store.blob(*record->removed_transcript) : std::nullopt;
  if (!removed) throw RewindError(409, "REWIND_UNAVAILABLE", "The saved conversation of this rewind is missing.");

  std::vector<PlannedFile> plan;
  for (const auto& change : record->files) plan.push_back({change.path, change.before, change.mode, change.after, true, false});
  RewindResult result;
  result.code_available = !record->undone_turns.empty();
  Checkpoint ignored = new_rewind_record(record->user_message_id, record->user_message_index);
  apply(store, plan, ignored, result);

  result.messages_removed = count_messages(parse_transcript_lines(*removed), 0, std::string::npos);
  replace_transcript(transcript_path, join_lines(lines, 0, lines.size()) + *removed);
  store.update(session_id, [&](std::vector<Checkpoint>& checkpoints) {
    std::erase_if(checkpoints, [&](const Checkpoint& checkpoint) { return checkpoint.id == rewind_id; });
    for (const auto& turn : record->undone_turns)
      if (auto checkpoint = Checkpoint::from_json(turn)) checkpoints.push_back(std::move(*checkpoint));
  });
  result.rewind_id = rewind_id;
  return result;
}

}  // namespace vesper::checkpoints
