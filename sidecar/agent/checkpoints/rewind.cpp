/*
 * Rewinds a session's files and transcript to before a chosen user turn, and reverses such a
 * rewind. rewind_session finds the turn in the transcript and gathers the "turn" checkpoints of
 * that turn and every later one. It groups their file changes by path and walks each file back
 * with walk_back. apply then writes the result and records what it replaced in a new "rewind"
 * checkpoint. That checkpoint also keeps the cut transcript lines as a blob and the undone turn
 * checkpoints as JSON, and it takes their place in the store before the transcript is shortened.
 * undo_rewind feeds the rewind checkpoint's own entries back through apply, appends the saved
 * lines and puts the turn checkpoints back.
 */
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

// One file's recorded changes, oldest first, to be walked back.
struct PlannedFile {
  std::string path;
  std::vector<FileChange> changes;
};

// True when the file's hash equals `state` and, for a file that exists, its mode equals `mode`
// where one was recorded; a missing file (no hash) matches a missing state whatever the mode.
bool same_state(const FileState& now, const std::optional<std::string>& state, std::optional<std::uint32_t> mode) {
  return now.hash == state && (!now.hash || !mode || now.mode == *mode);
}

// How far back the file can go: through each change, newest first, while
// the file is what that change left. A file that differs from what the
// agent left was changed by someone else (after the turn, or between two
// turns): it stops there, keeping that version, and is a conflict. A change
// whose result was never recorded (the turn was cut short) is only passed
// when the file is still as it was before it.
struct WalkBack {
  FileState target;
  bool conflict = false;
};

// Example: two settled changes, A to B then B to C, and the file holds C. The newest change gives
// back B and the older one gives A, with no conflict. If the file holds X instead, neither C nor B
// matches, so the target stays X and the file is a conflict.
WalkBack walk_back(const std::vector<FileChange>& changes, const FileState& now) {
  WalkBack back{now, false};
  for (auto change = changes.rbegin(); change != changes.rend(); ++change) {
    // Only a settled change has a known result; stepping over it moves the target to what the file
    // was before that change.
    if (change->settled && same_state(back.target, change->after, change->after_mode)) {
      back.target.hash = change->before;
      back.target.mode = change->mode;
      continue;
    }
    // The file already holds what it was before this change, so the change is passed without
    // moving the target and the walk goes on to older ones.
    if (same_state(back.target, change->before, change->mode)) continue;
    back.conflict = true;
    break;
  }
  return back;
}

// Puts each planned file back, first keeping what it held in `undo`.
void apply(const CheckpointStore& store, const std::vector<PlannedFile>& plan, Checkpoint& undo, RewindResult& result) {
  for (const auto& file : plan) {
    const auto now = current_state(file.path);
    const auto back = walk_back(file.changes, now);
    auto& outcome = back.conflict ? result.conflicts : result.restored;
    // Already at its target, or absent in both: nothing is written and no undo entry is added,
    // since nothing is replaced.
    if (back.target.hash == now.hash && (!now.hash || back.target.mode == now.mode)) {
      outcome.push_back(file.path);
      continue;
    }
    std::string error;
    // Same content with a different mode: only the permission bits are set, as for notes.txt after
    // a turn's chmod 600 is rewound to 0644.
    if (back.target.hash == now.hash) {
      std::error_code failure;
      std::filesystem::permissions(file.path, static_cast<std::filesystem::perms>(back.target.mode & 07777), failure);
      if (!failure) {
        undo.files.push_back({file.path, now.hash, now.hash, true, false, now.mode, back.target.mode});
        outcome.push_back(file.path);
        continue;
      }
      error = failure.message();
    } else {
      // The current content is stored before it is overwritten so the undo entry can bring it
      // back; content too large to keep is left as it is and the file fails.
      const auto kept = capture_file(store, file.path);
      if (kept.too_large) {
        error = "its current content is too large to keep for an undo";
      } else if (restore_file(store, file.path, back.target.hash, back.target.mode, &error)) {
        undo.files.push_back({file.path, kept.hash, back.target.hash, true, false, kept.mode, back.target.mode});
        outcome.push_back(file.path);
        continue;
      }
    }
    // A failed file is logged and listed only under failed, even when its walk found a conflict.
    std::cerr << "rewind: could not restore " << file.path << ": " << error << '\n';
    result.failed.push_back(file.path);
  }
}

// The record names the turn it cut before; undo_rewind compares its user_message_index with the
// turn count left in the transcript.
Checkpoint new_rewind_record(const std::string& user_message_id, long index) {
  Checkpoint record;
  record.id = "cp_" + util::random_token(12);
  record.kind = "rewind";
  record.user_message_id = user_message_id;
  record.user_message_index = index;
  record.created_at = util::iso8601_now();
  return record;
}

// Written through the atomic writer with owner-only access.
void replace_transcript(const fs::path& path, const std::string& content) {
  zelvo::write_file_atomic(path, content, zelvo::FileAccess::owner_only);
}

}  // namespace

// The anchor is found by id first, then by index. A match by index alone is accepted only when its
// typed text equals expected_content, if one was given, so a stale index into a changed
// conversation is refused with 409.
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

  // Every turn from the anchor on is rewound; checkpoints are picked by the user message id they
  // were recorded for.
  std::set<std::string> rewound_ids;
  for (const auto& turn : turns)
    if (turn.index >= anchor->index) rewound_ids.insert(turn.id);
  std::vector<Checkpoint> undone;
  for (auto& checkpoint : store.list(session_id))
    if (checkpoint.kind == "turn" && rewound_ids.count(checkpoint.user_message_id)) undone.push_back(std::move(checkpoint));

  // Each file's changes oldest first, walked back from the newest.
  std::vector<PlannedFile> plan;
  // Maps each path to its slot in plan, so a file touched by several turns gets one entry with its
  // changes in the order the store listed the checkpoints.
  std::map<std::string, std::size_t> planned;
  for (const auto& checkpoint : undone) {
    for (const auto& change : checkpoint.files) {
      auto [slot, fresh] = planned.emplace(change.path, plan.size());
      if (fresh) plan.push_back({change.path, {}});
      plan[slot->second].changes.push_back(change);
    }
  }

  RewindResult result;
  result.code_available = !undone.empty();
  Checkpoint record = new_rewind_record(anchor->id, anchor->index);
  if (!undone.empty()) record.work_dir = undone.front().work_dir;
  apply(store, plan, record, result);

  // The removed lines run from the anchor's line to the end; they are counted for the answer and
  // stored as a blob for the undo.
  result.messages_removed = count_messages(lines, anchor->line, lines.size());
  record.removed_transcript = store.put_blob(join_lines(lines, anchor->line, lines.size()));
  for (const auto& checkpoint : undone) record.undone_turns.push_back(checkpoint.to_json());
  // Saved before the transcript is cut, so a failure there still leaves the undo.
  store.update(session_id, [&](std::vector<Checkpoint>& checkpoints) {
    // The undone turn checkpoints are swapped for the rewind record in one store update, so an
    // undo can re-add them from the record.
    std::erase_if(checkpoints, [&](const Checkpoint& checkpoint) {
      return std::any_of(undone.begin(), undone.end(), [&](const Checkpoint& gone) { return gone.id == checkpoint.id; });
    });
    checkpoints.push_back(record);
  });
  // Only the lines before the anchor are kept, each rejoined with one newline.
  replace_transcript(transcript_path, join_lines(lines, 0, anchor->line));
  result.rewind_id = record.id;
  return result;
}

RewindResult undo_rewind(const CheckpointStore& store, const std::string& session_id, const fs::path& transcript_path,
                         const std::string& rewind_id) {
  std::optional<Checkpoint> record;
  // If several rewind records carry this id, the last one listed is used.
  for (auto& checkpoint : store.list(session_id))
    if (checkpoint.kind == "rewind" && checkpoint.id == rewind_id) record = std::move(checkpoint);
  if (!record) throw RewindError(404, "REWIND_NOT_FOUND", "That rewind is not known for this conversation.");

  const auto lines = read_transcript_lines(transcript_path);
  // A rewind to index 2 leaves turns 0 and 1, a count of 2; a count of 3 means a turn was added
  // since, and the undo is refused.
  if (static_cast<long>(user_turns(lines).size()) != record->user_message_index) {
    throw RewindError(409, "REWIND_OUTDATED", "The conversation has gone on since this rewind, so it cannot be undone.");
  }
  // A record with no blob id and a blob that cannot be read are both reported as unavailable.
  const auto removed = record->removed_transcript ? store.blob(*record->removed_transcript) : std::nullopt;
  if (!removed) throw RewindError(409, "REWIND_UNAVAILABLE", "The saved conversation of this rewind is missing.");

  std::vector<PlannedFile> plan;
  // Each undo entry is planned alone, so the walk takes a file from the rewind's target back to
  // what the rewind replaced, and a file changed since is a conflict.
  for (const auto& change : record->files) plan.push_back({change.path, {change}});
  RewindResult result;
  result.code_available = !record->undone_turns.empty();
  // apply needs a record to add undo entries to; this one is discarded, so an undo leaves nothing
  // to undo it.
  Checkpoint ignored = new_rewind_record(record->user_message_id, record->user_message_index);
  apply(store, plan, ignored, result);

  result.messages_removed = count_messages(parse_transcript_lines(*removed), 0, std::string::npos);
  // The saved lines are appended after the kept ones, and the transcript is rewritten before the
  // checkpoints are restored.
  replace_transcript(transcript_path, join_lines(lines, 0, lines.size()) + *removed);
  store.update(session_id, [&](std::vector<Checkpoint>& checkpoints) {
    std::erase_if(checkpoints, [&](const Checkpoint& checkpoint) { return checkpoint.id == rewind_id; });
    // Undone turn checkpoints whose JSON no longer parses are dropped.
    for (const auto& turn : record->undone_turns)
      if (auto checkpoint = Checkpoint::from_json(turn)) checkpoints.push_back(std::move(*checkpoint));
  });
  result.rewind_id = rewind_id;
  return result;
}

}  // namespace vesper::checkpoints
