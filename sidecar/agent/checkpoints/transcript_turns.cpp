/*
 * Splits a stored transcript into raw lines with their parsed records, finds the typed user turns
 * among them and rejoins a range of lines into file content. Blank lines are dropped when parsing,
 * so a TurnAnchor's line is a position in the parsed list. join_lines writes each kept line
 * followed by one newline.
 */
#include "agent/checkpoints/transcript_turns.h"

#include "common/json_reader.h"
#include "common/whole_file.h"
#include "storage/transcript_tally.h"

namespace vesper::checkpoints {
namespace {

using nlohmann::json;

// A string content is returned as it is. An array yields its text blocks joined by newlines,
// skipping any other block. Anything else gives an empty string.
std::string typed_text(const json& record) {
  const auto content = record.find("content");
  if (content == record.end()) return {};
  if (content->is_string()) return content->get<std::string>();
  std::string text;
  if (!content->is_array()) return text;
  for (const auto& block : *content) {
    if (!block.is_object() || block.value("type", "") != "text") continue;
    const auto part = block.find("text");
    if (part == block.end() || !part->is_string()) continue;
    if (!text.empty()) text += "\n";
    text += part->get<std::string>();
  }
  return text;
}

}  // namespace

// Example: content [tool_result] is not typed, while [], [tool_result, text] or a missing content
// are; a record whose type is not "user" never is.
bool is_typed_user_record(const json& record) {
  if (!record.is_object() || record.value("type", "") != "user") return false;
  const auto content = record.find("content");
  if (content == record.end() || !content->is_array()) return true;
  for (const auto& block : *content)
    if (!block.is_object() || block.value("type", "") != "tool_result") return true;
  return content->empty();
}

std::vector<TranscriptLine> parse_transcript_lines(std::string_view text) {
  std::vector<TranscriptLine> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string raw(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (raw.empty()) continue;
    auto parsed = zelvo::json::parse(raw, zelvo::json::kStoredFileMaxDepth);
    // A line that is not valid JSON, or not an object, is kept with a null record so its bytes
    // survive a rejoin.
    json record = parsed.ok() && parsed.value.is_object() ? std::move(parsed.value) : json();
    lines.push_back({std::move(raw), std::move(record)});
  }
  return lines;
}

std::vector<TranscriptLine> read_transcript_lines(const std::filesystem::path& file) {
  return parse_transcript_lines(zelvo::read_whole_file(file).value_or(std::string()));
}

std::vector<TurnAnchor> user_turns(const std::vector<TranscriptLine>& lines) {
  std::vector<TurnAnchor> turns;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& record = lines[i].record;
    if (!is_typed_user_record(record)) continue;
    const auto id = record.find("id");
    // A turn's index is the number of typed records before it; a missing or non-string id becomes
    // empty.
    turns.push_back({id != record.end() && id->is_string() ? id->get<std::string>() : std::string(),
                     static_cast<long>(turns.size()), i, typed_text(record)});
  }
  return turns;
}

std::optional<TurnAnchor> find_turn(const std::vector<TurnAnchor>& turns, const std::string& id,
                                    std::optional<long> index) {
  // An empty id never matches by id, so turns without ids are found only by index.
  if (!id.empty())
    for (const auto& turn : turns)
      if (turn.id == id) return turn;
  if (index && *index >= 0 && static_cast<std::size_t>(*index) < turns.size())
    return turns[static_cast<std::size_t>(*index)];
  return std::nullopt;
}

std::size_t count_messages(const std::vector<TranscriptLine>& lines, std::size_t from, std::size_t to) {
  storage::MessageTally tally;
  // `to` is clamped to the line count, so npos counts through the end.
  for (std::size_t i = from; i < to && i < lines.size(); ++i) tally.add(lines[i].record);
  return tally.count;
}

std::string join_lines(const std::vector<TranscriptLine>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t i = from; i < to && i < lines.size(); ++i) text += lines[i].raw + "\n";
  return text;
}

}  // namespace vesper::checkpoints
