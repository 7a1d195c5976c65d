/*
 * Counts conversation messages the way the chat view shows them. Only the five message types
 * count, consecutive assistant lines with the same id make one message, and a "clear" line resets
 * the tally. last keeps just the type and id of the last counted message, so a tally can be saved
 * and fed further lines later.
 */
#include "storage/transcript_tally.h"

#include <array>
#include <string_view>

namespace vesper::storage {

using nlohmann::json;

namespace {

// The view points into record's string, so it is valid only while record is unchanged and alive.
std::string_view text_member(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? std::string_view(found->get_ref<const std::string&>())
                                                     : std::string_view();
}

}  // namespace

bool is_message_record(const json& record) {
  static constexpr std::array<std::string_view, 5> kTypes{"user", "assistant", "system", "tool_use", "tool_result"};
  if (!record.is_object()) return false;
  const auto type = text_member(record, "type");
  for (auto known : kTypes)
    if (type == known) return true;
  return false;
}

// Both records must be assistant messages with equal ids; if either has no id, the record starts a
// new message. Because last changes on every counted message, "m1", a user line, then "m1" again
// counts three.
bool continues_message(const json& last, const json& record) {
  if (!last.is_object() || !record.is_object()) return false;
  if (text_member(record, "type") != "assistant" || text_member(last, "type") != "assistant") return false;
  const auto id = record.find("id");
  const auto last_id = last.find("id");
  return id != record.end() && last_id != last.end() && *id == *last_id;
}

// A "clear" line sets count to 0 and last to null, so messages before it no longer count.
void MessageTally::add(const json& record) {
  // "/clear" starts the conversation over; what came before is no longer shown.
  if (record.is_object() && text_member(record, "type") == "clear") {
    *this = {};
    return;
  }
  if (!is_message_record(record) || continues_message(last, record)) return;
  ++count;
  // is_message_record has just checked "type", so dereferencing the find result is valid.
  last = json{{"type", *record.find("type")}};
  if (const auto id = record.find("id"); id != record.end()) last["id"] = *id;
}

}  // namespace vesper::storage
