// A session's transcript: one JSON object per line, appended as the
// conversation happens, read back as the message list the chat view loads.
//
// Record shape (what load_transcript_messages returns, after merging):
//   {id, type: "user"|"assistant"|"system", content: text or blocks, timestamp (ISO 8601), model?,
//    parentToolUseId?, toolUseResult?}
// Blocks: {type:"text", text}, {type:"thinking", thinking, signature?}, {type:"redacted_thinking", data},
//   {type:"tool_use", id, name, input},
//   {type:"tool_result", tool_use_id, content, is_error}, {type:"image", source:{type:"base64",
//   media_type, mimeType, data}}, {type:"file", name, source:{...}}.
// An assistant message is written one block per line under one id, so a crash
// loses at most the block being streamed; loading joins the lines again.
// Lines of other types (for example "usage") are bookkeeping and are not messages.
#pragma once

#include <filesystem>
#include <mutex>

#include <nlohmann/json.hpp>

namespace vesper::agent {

// Threading: any thread; appends are serialised.
class TranscriptWriter {
 public:
  explicit TranscriptWriter(std::filesystem::path path);

  // Writes the record as one whole line with a single append. A torn line left
  // by an earlier crash is closed first so it cannot swallow the new record.
  // Returns false (and loses nothing already stored) when the file cannot be written.
  bool append(const nlohmann::json& record);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::mutex mutex_;
  std::filesystem::path path_;
  bool checked_tail_ = false;
};

// Every well-formed line of the file, in order; torn or invalid lines are skipped.
std::vector<nlohmann::json> read_transcript_records(const std::filesystem::path& path);

}  // namespace vesper::agent
