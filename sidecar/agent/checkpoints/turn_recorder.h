// Records one turn's checkpoint as the agent works: every change made to the
// work folder's tracked files during the turn (see work_tree.h), whoever made
// it, plus the files the file tools change outside the tracked set (ignored
// or outside the work folder), which they announce with before_change(path).
//
// The tree is looked at when the turn starts (what changed since the last
// turn is the user's, not this turn's), after each tool call when the file
// index can say at once what changed (so a turn cut short by a crash still
// holds the changes of its finished calls), and when the turn ends.
//
// The turn is the first typed user message written to the transcript after
// the recorder was made (else, once the turn is over, the last one); changes
// noticed before it appears wait in memory.
//
// Threading: any thread; calls are serialised.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/checkpoints/checkpoint_store.h"
#include "agent/checkpoints/work_tree.h"

namespace vesper::checkpoints {

class TurnRecorder final : public TreeListener {
 public:
  TurnRecorder(CheckpointStore store, std::string session_id, std::filesystem::path transcript_path,
               std::filesystem::path work_dir);
  ~TurnRecorder() override;
  TurnRecorder(const TurnRecorder&) = delete;
  TurnRecorder& operator=(const TurnRecorder&) = delete;

  // Keeps what the file holds now, the first time the turn touches it,
  // unless the tree follows that file anyway.
  void before_change(const std::filesystem::path& path);
  // After a tool call: records what can be found out at once.
  void progress();
  // The turn is over: records every change (run when the recorder goes away
  // unless it ran before).
  void settle();
  // before_change and progress as callables; valid while the recorder lives.
  std::function<void(const std::filesystem::path&)> hook();
  std::function<void()> progress_hook();

  void on_tree_changes(const std::vector<TreeChange>& changes) override;

 private:
  bool resolve_turn(bool finishing);
  void note_untracked_after();
  void flush(bool finishing = false);

  std::mutex mutex_;
  CheckpointStore store_;
  std::string session_id_;
  std::filesystem::path transcript_path_;
  std::filesystem::path work_dir_;
  std::shared_ptr<WorkTree> tree_;
  std::string checkpoint_id_;
  std::size_t turns_before_ = 0;  // typed user messages before this turn's
  std::string user_message_id_;
  long user_message_index_ = -1;
  std::map<std::string, FileChange> files_;  // the checkpoint's entries, by path
  std::set<std::string> untracked_;          // announced by the file tools, outside the tree
  bool written_ = false;                     // the checkpoint is in the store
  bool dirty_ = false;                       // entries changed since the last write
  bool settled_ = false;
};

}  // namespace vesper::checkpoints
