/*
 * Records one checkpoint per turn, holding the state each touched file had before the turn and
 * after it. Changes in the work tree arrive through on_tree_changes from the shared tree the
 * recorder listens to. Files the tree does not track are reported through hook() before a tool
 * changes them, and captured again on progress() and settle(). flush writes each update to the
 * store under mutex_, once the turn's user message is found in the transcript. settle ends the
 * recording with a full scan and runs from the destructor if it has not run.
 */
#include "agent/checkpoints/turn_recorder.h"

#include <iostream>

#include "agent/checkpoints/transcript_turns.h"
#include "util/random.h"
#include "util/time_format.h"

namespace vesper::checkpoints {

namespace fs = std::filesystem;

TurnRecorder::TurnRecorder(CheckpointStore store, std::string session_id, fs::path transcript_path, fs::path work_dir)
    : store_(std::move(store)),
      session_id_(std::move(session_id)),
      transcript_path_(std::move(transcript_path)),
      work_dir_(std::move(work_dir)),
      checkpoint_id_("cp_" + util::random_token(12)) {
  // The turns already in the transcript; the first turn past this count is the one being recorded.
  turns_before_ = user_turns(read_transcript_lines(transcript_path_)).size();
  std::error_code error;
  if (!fs::is_directory(work_dir_, error)) return;
  // Without a folder there is no tree, and only files passed to the hook are recorded.
  tree_ = WorkTrees::shared().tree_for(store_, work_dir_);
  // What changed since the last look happened between turns: the user's.
  tree_->refresh(WorkTree::Scan::full, WorkTrees::shared().file_index());
  tree_->listen(this);
}

TurnRecorder::~TurnRecorder() {
  // Exceptions are caught so a failing store does not escape the destructor; the recorder stops
  // listening either way.
  try {
    if (!settled_) settle();
  } catch (const std::exception& error) {
    std::cerr << "checkpoints: could not finish the checkpoint of session " << session_id_ << ": " << error.what()
              << '\n';
  }
  if (tree_) tree_->unlisten(this);
}

// Example: 3 turns at construction and 4 now gives index 3. Still 3 when finishing gives index 2,
// the resumed turn. Still 3 otherwise returns false and the write waits. Once found, the turn is
// kept.
bool TurnRecorder::resolve_turn(bool finishing) {
  if (!user_message_id_.empty() || user_message_index_ >= 0) return true;
  const auto turns = user_turns(read_transcript_lines(transcript_path_));
  // A turn whose message was written before the recorder was made (a turn
  // resumed by the caller) is the last one, once the turn is over.
  const std::size_t at = turns.size() > turns_before_ ? turns_before_ : finishing && !turns.empty() ? turns.size() - 1 : turns.size();
  if (at >= turns.size()) return false;
  user_message_id_ = turns[at].id;
  user_message_index_ = turns[at].index;
  return true;
}

void TurnRecorder::before_change(const fs::path& path) {
  // Relative paths are taken from the work folder.
  const auto file = (path.is_absolute() ? path : work_dir_ / path).lexically_normal();
  // Asked before taking the lock: the tree calls back into this recorder under its own.
  if (tree_ && tree_->followed() && tree_->tracks(file)) return;
  std::lock_guard lock(mutex_);
  // Only the first report for a file captures its before state; later ones keep it.
  if (files_.count(file.string())) return;
  const auto state = capture_file(store_, file);
  // The after state stays unset and unsettled until note_untracked_after captures it. If the turn
  // is killed before that, a rewind passes the entry only when the file still matches its before
  // state.
  files_[file.string()] = {file.string(), state.hash, std::nullopt, false, state.too_large, state.mode, std::nullopt};
  untracked_.insert(file.string());
  dirty_ = true;
  flush();
}

void TurnRecorder::on_tree_changes(const std::vector<TreeChange>& changes) {
  if (changes.empty()) return;
  std::lock_guard lock(mutex_);
  for (const auto& change : changes) {
    // The first change seen for a path fixes its before state; later ones only move its after
    // state, so several edits in one turn make one entry.
    auto [entry, fresh] = files_.try_emplace(change.path);
    FileChange& file = entry->second;
    if (fresh) {
      file.path = change.path;
      file.before = change.before;
      file.mode = change.before_mode;
    }
    file.after = change.after;
    file.after_mode = change.after_mode;
    file.settled = true;
    // too_large stays set once any state of the file was too large to keep.
    file.too_large = file.too_large || (change.before && is_large_file_token(*change.before)) ||
                     (change.after && is_large_file_token(*change.after));
  }
  dirty_ = true;
  flush();
}

// Runs under mutex_, held by each caller; each untracked file's current content becomes its after
// state.
void TurnRecorder::note_untracked_after() {
  for (const auto& path : untracked_) {
    auto& file = files_[path];
    const auto state = capture_file(store_, path);
    file.after = state.hash;
    file.after_mode = state.mode;
    file.settled = true;
    file.too_large = file.too_large || state.too_large;
    dirty_ = true;
  }
}

void TurnRecorder::progress() {
  // Refreshed before locking, since the tree calls on_tree_changes, which takes the lock.
  if (tree_) tree_->refresh(WorkTree::Scan::index_only, WorkTrees::shared().file_index());
  std::lock_guard lock(mutex_);
  note_untracked_after();
  flush();
}

void TurnRecorder::settle() {
  if (tree_) tree_->refresh(WorkTree::Scan::full, WorkTrees::shared().file_index());
  std::lock_guard lock(mutex_);
  settled_ = true;
  note_untracked_after();
  flush(true);
}

// Nothing is written until there is a change, a file and a resolved turn; dirty_ stays set
// otherwise, so a later call writes it.
void TurnRecorder::flush(bool finishing) {
  if (!dirty_ || files_.empty() || !resolve_turn(finishing)) return;
  store_.update(session_id_, [&](std::vector<Checkpoint>& checkpoints) {
    Checkpoint* checkpoint = nullptr;
    for (auto& existing : checkpoints)
      if (existing.id == checkpoint_id_) checkpoint = &existing;
    if (!checkpoint) {
      // Removed meanwhile (a rewind cannot run during the turn, a deleted session can): not brought back.
      if (written_) return;
      Checkpoint fresh;
      fresh.id = checkpoint_id_;
      fresh.user_message_id = user_message_id_;
      fresh.user_message_index = user_message_index_;
      fresh.work_dir = work_dir_.string();
      fresh.created_at = util::iso8601_now();
      checkpoints.push_back(std::move(fresh));
      checkpoint = &checkpoints.back();
    }
    // The whole file list is rewritten from files_ on each flush.
    checkpoint->files.clear();
    for (const auto& [path, file] : files_) checkpoint->files.push_back(file);
  });
  written_ = true;
  dirty_ = false;
}

// The returned functions capture this, so the recorder must outlive them.
std::function<void(const fs::path&)> TurnRecorder::hook() {
  return [this](const fs::path& path) { before_change(path); };
}

std::function<void()> TurnRecorder::progress_hook() {
  return [this] { progress(); };
}

}  // namespace vesper::checkpoints
