// Rewinding a session to before one of its turns, and undoing that.
//
// A rewind cuts the transcript before the chosen turn and puts every file
// that turn or a later one changed back the way it was before. A file is
// only put back through changes the agent made: one the user changed after
// the agent (after the last turn, or between two turns) keeps the user's
// version and is reported as a conflict. Whatever the rewind replaces is saved first, in a "rewind"
// checkpoint, with the transcript lines it removed, so undo_rewind can bring
// both back.
//
// Threading: any thread; the caller makes sure no turn of the session runs.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "agent/checkpoints/checkpoint_store.h"

namespace vesper::checkpoints {

// A request that cannot be carried out; `status` is the HTTP status to answer.
class RewindError : public std::runtime_error {
 public:
  RewindError(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status(status), code(std::move(code)) {}
  int status;
  std::string code;
};

struct RewindTarget {
  std::string user_message_id;
  std::optional<long> user_message_index;
  std::optional<std::string> expected_content;  // checked when only the index matched
};

struct RewindResult {
  std::size_t messages_removed = 0;   // or restored, for an undo
  bool code_available = false;        // a file checkpoint existed for the turns
  std::vector<std::string> restored;  // files put back
  std::vector<std::string> conflicts; // changed outside the agent: left as they are
  std::vector<std::string> failed;    // could not be put back (too large, missing content, write error)
  std::string rewind_id;              // the checkpoint that undoes this rewind
};

RewindResult rewind_session(const CheckpointStore& store, const std::string& session_id,
                            const std::filesystem::path& transcript_path, const RewindTarget& target);

// Restores what the rewind replaced and the transcript lines it removed,
// provided the conversation has not gone on since.
RewindResult undo_rewind(const CheckpointStore& store, const std::string& session_id,
                         const std::filesystem::path& transcript_path, const std::string& rewind_id);

}  // namespace vesper::checkpoints
