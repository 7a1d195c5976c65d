#include "agent/checkpoints/turn_recorder.h"

#include <iostream>
#include <map>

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
      checkpoint_id_("cp_" + util::random_token(12)) {}

TurnRecorder::~TurnRecorder() {
  try {
    settle();
  } catch (const std::exception& error) {
    std::cerr << "checkpoints: could not finish the checkpoint of session " << session_id_ << ": " << error.what()
              << '\n';
  }
}

bool TurnRecorder::resolve_turn() {
  if (resolved_) return !user_message_id_.empty() || user_message_index_ >= 0;
  resolved_ = true;
  const auto turns = user_turns(read_transcript_lines(transcript_path_));
  if (turns.empty()) return false;
  user_message_id_ = turns.back().id;
  user_message_index_ = turns.back().index;
  return true;
}

void TurnRecorder::before_change(const fs::path& path) {
  const auto file = (path.is_absolute() ? path : work_dir_ / path).lexically_normal().string();
  std::lock_guard lock(mutex_);
  if (touched_.count(file) || !resolve_turn()) return;
  const auto state = capture_file(store_, file);
  store_.update(session_id_, [&](std::vector<Checkpoint>& checkpoints) {
    Checkpoint* checkpoint = nullptr;
    for (auto& existing : checkpoints)
      if (existing.id == checkpoint_id_) checkpoint = &existing;
    if (!checkpoint) {
      Checkpoint fresh;
      fresh.id = checkpoint_id_;
      fresh.user_message_id = user_message_id_;
      fresh.user_message_index = user_message_index_;
      fresh.work_dir = work_dir_.string();
      fresh.created_at = util::iso8601_now();
      checkpoints.push_back(std::move(fresh));
      checkpoint = &checkpoints.back();
    }
    if (!checkpoint->find(file))
      checkpoint->files.push_back({file, state.hash, std::nullopt, false, state.too_large, state.mode});
  });
  touched_.insert(file);
}

void TurnRecorder::settle() {
  std::lock_guard lock(mutex_);
  if (touched_.empty()) return;
  std::map<std::string, FileState> now;
  for (const auto& file : touched_) now[file] = capture_file(store_, file);
  store_.update(session_id_, [&](std::vector<Checkpoint>& checkpoints) {
    for (auto& checkpoint : checkpoints) {
      if (checkpoint.id != checkpoint_id_) continue;
      for (auto& change : checkpoint.files) {
        const auto found = now.find(change.path);
        if (found == now.end()) continue;
        change.after = found->second.hash;
        change.settled = true;
        change.too_large = change.too_large || found->second.too_large;
      }
    }
  });
}

std::function<void(const fs::path&)> TurnRecorder::hook() {
  return [this](const fs::path& path) { before_change(path); };
}

}  // namespace vesper::checkpoints
