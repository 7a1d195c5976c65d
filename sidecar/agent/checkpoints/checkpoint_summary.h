// A turn checkpoint as the change card shows it: the files whose content
// differs after the turn, with added and removed line counts.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/checkpoints/checkpoint_store.h"

namespace vesper::checkpoints {

struct CheckpointSummary {
  std::vector<std::string> files_changed;
  std::uint64_t insertions = 0;
  std::uint64_t deletions = 0;
  bool available = false;  // changed files are listed and their kept contents are all there
};

// What the agent left in the file: the recorded state, or the file as it is
// while the turn has not finished.
std::optional<std::string> after_hash(const FileChange& file);
// A recorded state's content; "" for a file that did not exist, none when the blob is gone.
std::optional<std::string> content_of(const CheckpointStore& store, const std::optional<std::string>& hash);

// The permission bits differ before and after (a file that stayed).
bool mode_changed(const FileChange& file);

CheckpointSummary summarize(const CheckpointStore& store, const Checkpoint& checkpoint);

}  // namespace vesper::checkpoints
