// Records one turn's checkpoint as the agent works: the tools call
// before_change(path) before they first change a file, and settle() (also
// run when the recorder goes away) notes what each file holds afterwards.
//
// The turn is the last typed user message of the transcript when the first
// change happens, so the recorder needs nothing from the loop but the paths.
//
// Threading: any thread; calls are serialised.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "agent/checkpoints/checkpoint_store.h"

namespace vesper::checkpoints {

class TurnRecorder {
 public:
  TurnRecorder(CheckpointStore store, std::string session_id, std::filesystem::path transcript_path,
               std::filesystem::path work_dir);
  ~TurnRecorder();
  TurnRecorder(const TurnRecorder&) = delete;
  TurnRecorder& operator=(const TurnRecorder&) = delete;

  // Keeps what the file holds now, the first time the turn touches it.
  void before_change(const std::filesystem::path& path);
  // Notes what every touched file holds now (after the agent's writes).
  void settle();
  // before_change as a callable for ToolContext; valid while the recorder lives.
  std::function<void(const std::filesystem::path&)> hook();

 private:
  bool resolve_turn();

  std::mutex mutex_;
  CheckpointStore store_;
  std::string session_id_;
  std::filesystem::path transcript_path_;
  std::filesystem::path work_dir_;
  std::string checkpoint_id_;
  bool resolved_ = false;
  std::string user_message_id_;
  long user_message_index_ = -1;
  std::set<std::string> touched_;
};

}  // namespace vesper::checkpoints
