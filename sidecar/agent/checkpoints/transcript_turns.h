// The user turns of a stored transcript, read line by line so a rewind can
// cut the file before a turn without touching the bytes it keeps.
//
// A turn starts at a user record that the person typed (not one that only
// carries tool results); its index counts those records from 0, the way the
// chat view numbers its turns.
//
// Threading: pure functions.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vesper::checkpoints {

struct TranscriptLine {
  std::string raw;         // without its newline
  nlohmann::json record;   // null when the line is not a JSON object
};

struct TurnAnchor {
  std::string id;          // the user record's id
  long index = 0;
  std::size_t line = 0;    // position in the line list
  std::string text;        // the typed text (text blocks joined)
};

// A user record the person typed, not one that only carries tool results.
bool is_typed_user_record(const nlohmann::json& record);

std::vector<TranscriptLine> read_transcript_lines(const std::filesystem::path& file);
std::vector<TranscriptLine> parse_transcript_lines(std::string_view text);
std::vector<TurnAnchor> user_turns(const std::vector<TranscriptLine>& lines);
// The turn with this id, else the one at this index.
std::optional<TurnAnchor> find_turn(const std::vector<TurnAnchor>& turns, const std::string& id,
                                    std::optional<long> index);
// How many messages the chat view shows for these lines.
std::size_t count_messages(const std::vector<TranscriptLine>& lines, std::size_t from, std::size_t to);
// The lines joined back into file content.
std::string join_lines(const std::vector<TranscriptLine>& lines, std::size_t from, std::size_t to);

}  // namespace vesper::checkpoints
