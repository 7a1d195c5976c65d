/*
 * Builds the change-card summary of one checkpoint from the files it recorded. For each file, the
 * after state is the recorded one once the turn has settled, and otherwise the hash of the file as
 * it is on disk now. Files with the same hash and mode before and after are skipped. The rest are
 * listed, and their line changes are counted from the stored blobs with count_changed_lines.
 */
#include "agent/checkpoints/checkpoint_summary.h"

#include "agent/checkpoints/line_diff.h"

namespace vesper::checkpoints {

namespace {
// Larger files are listed without line counts.
constexpr std::size_t kMaxCountedBytes = 2u << 20;
}  // namespace

std::optional<std::string> after_hash(const FileChange& file) {
  return file.settled ? file.after : current_hash(file.path);
}

std::optional<std::string> content_of(const CheckpointStore& store, const std::optional<std::string>& hash) {
  if (!hash) return std::string();
  return store.blob(*hash);
}

bool mode_changed(const FileChange& file) {
  return file.before && file.after && file.after_mode && *file.after_mode != file.mode;
}

CheckpointSummary summarize(const CheckpointStore& store, const Checkpoint& checkpoint) {
  CheckpointSummary summary;
  bool restorable = true;
  for (const auto& file : checkpoint.files) {
    const auto after = after_hash(file);
    // The same hash with the same mode means nothing happened; a file whose only change is its
    // permission bits is still listed.
    if (file.before == after && !mode_changed(file)) continue;
    summary.files_changed.push_back(file.path);
    // Listed, but neither counted nor restorable; the rewind reports it.
    if (file.too_large) continue;
    const auto before_text = content_of(store, file.before);
    const auto after_text = content_of(store, after);
    // Only a missing before blob makes the checkpoint unrestorable, because rewinding needs that
    // content; a missing after blob only stops the counting.
    if (!before_text) restorable = false;
    // 2u << 20 is 2,097,152 bytes, so a side larger than that is listed without line counts, and
    // the LCS work on it is never started.
    if (!before_text || !after_text || before_text->size() > kMaxCountedBytes || after_text->size() > kMaxCountedBytes)
      continue;
    const auto counts = count_changed_lines(*before_text, *after_text);
    summary.insertions += counts.insertions;
    summary.deletions += counts.deletions;
  }
  summary.available = restorable && !summary.files_changed.empty();
  return summary;
}

}  // namespace vesper::checkpoints
