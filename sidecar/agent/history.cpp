/*
 * Turns stored transcript records into the role and content message list a model service is sent,
 * and estimates token counts for compaction decisions. build_history cuts the records at the last
 * clear, keeps one scope's user and assistant records with the latest compaction summary moved to
 * the front, converts each record's blocks by role, and joins runs of one role. It then pairs
 * every tool_use with its result in the user message right after the call, and trims the front
 * until the list opens with user text. count_chars walks the same JSON to size it.
 */
#include "history.h"

#include <array>
#include <map>
#include <set>

#include "common/sha256.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// Images and documents cost a service about this much whatever their size in
// base64; counting their bytes would make one screenshot look like a novel.
constexpr std::int64_t kMediaBlockTokens = 1600;
// Text attachments longer than this (262144 bytes) are cut to their first 262144 bytes under a
// header that says so.
constexpr std::size_t kMaxInlinedFileBytes = 256 * 1024;

// An empty string stands both for a missing key and for a value of another JSON type, so callers
// test emptiness, not presence.
std::string text_of(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Checks lead bytes and continuation counts only; a decoded attachment that passes is inlined as
// text.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte fixes the sequence length: below 0x80 one byte, 110xxxxx two, 1110xxxx three,
    // 11110xxx four; a stray continuation byte or 0xF8 and above gives 0. For example 0xC3 0xA9
    // gives length 2, and 0xA9 passes as a 10xxxxxx continuation.
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // A sequence running past the end, such as a lone 0xC3 as the last byte, rejects the whole
    // text.
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
    if (c == 0) return false;  // NUL bytes mark binary content
    i += length;
  }
  return true;
}

json text_block(std::string text) { return json{{"type", "text"}, {"text", std::move(text)}}; }

// Takes media_type or, failing that, mimeType, and returns a source with only type, media_type and
// data, so mimeType never reaches the service. Without data there is no source; an empty media
// type is kept.
std::optional<json> media_source(const json& block) {
  const auto source = block.find("source");
  if (source == block.end() || !source->is_object()) return std::nullopt;
  auto media_type = text_of(*source, "media_type");
  if (media_type.empty()) media_type = text_of(*source, "mimeType");
  const auto data = text_of(*source, "data");
  if (data.empty()) return std::nullopt;
  return json{{"type", "base64"}, {"media_type", media_type}, {"data", data}};
}

// An attached file as the model can read it: PDFs as documents, text as text,
// anything else as a note that it was attached.
json file_block(const json& block) {
  // An unnamed attachment is called file in every note below.
  const auto name = text_of(block, "name").empty() ? std::string("file") : text_of(block, "name");
  const auto source = media_source(block);
  if (!source) return text_block("[Attached file " + name + " has no content.]");
  const auto media_type = (*source)["media_type"].get<std::string>();
  if (media_type == "application/pdf") return json{{"type", "document"}, {"source", *source}};
  // PDFs go out still encoded; everything else is decoded to see whether it is text.
  const auto bytes = zelvo::base64_decode((*source)["data"].get<std::string>());
  // A failed decode and a result that is not UTF-8 both fall through to the cannot-be-shown note.
  if (bytes && valid_utf8(*bytes)) {
    if (bytes->size() > kMaxInlinedFileBytes)
      return text_block("Attached file " + name + " (first " + std::to_string(kMaxInlinedFileBytes) +
                        " bytes):\n" + bytes->substr(0, kMaxInlinedFileBytes));
    return text_block("Attached file " + name + ":\n" + *bytes);
  }
  return text_block("[Attached file " + name + " (" + (media_type.empty() ? "binary" : media_type) +
                    ") cannot be shown as text.]");
}

// A tool result's content as a service accepts it: text, or text and image blocks.
json result_content(const json& content) {
  // A string passes unchanged, null becomes an empty string, and any other non-array value, such
  // as an object or number, is sent as its JSON text.
  if (content.is_string()) return content;
  if (!content.is_array()) return content.is_null() ? json("") : json(content.dump());
  json blocks = json::array();
  // Inside an array only non-empty text and images with a usable source survive; other block types
  // are dropped, so the result can be an empty array.
  for (const auto& block : content) {
    if (!block.is_object()) continue;
    const auto type = text_of(block, "type");
    if (type == "text" && !text_of(block, "text").empty()) blocks.push_back(text_block(text_of(block, "text")));
    if (type == "image")
      if (auto source = media_source(block)) blocks.push_back(json{{"type", "image"}, {"source", *source}});
  }
  return blocks;
}

// A bare string or a text block; nullopt for empty text and anything else.
std::optional<json> plain_text(const json& block) {
  // A string block is its own text; an object's text key counts only if it is a string, and
  // anything else is empty.
  const auto text = block.is_string() ? block.get<std::string>() : block.is_object() ? text_of(block, "text") : "";
  // Services refuse text blocks with nothing but white space in them.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
  return text_block(text);
}

// Plain text means a bare string or an object of type text; both converters send it through
// plain_text, and convert uses it to know which blocks an expanded prompt replaces.
bool is_plain_text(const json& block) { return block.is_string() || (block.is_object() && text_of(block, "type") == "text"); }

std::optional<json> user_block(const json& block) {
  if (is_plain_text(block)) return plain_text(block);
  if (!block.is_object()) return std::nullopt;
  const auto type = text_of(block, "type");
  if (type == "image") {
    if (auto source = media_source(block)) return json{{"type", "image"}, {"source", *source}};
    return std::nullopt;
  }
  if (type == "file" || type == "document") return file_block(block);
  if (type == "tool_result") {
    const auto id = text_of(block, "tool_use_id");
    // A result without a call id could never be paired, so it is dropped.
    if (id.empty()) return std::nullopt;
    const auto is_error = block.find("is_error");
    return json{{"type", "tool_result"},
                {"tool_use_id", id},
                {"content", result_content(block.value("content", json()))},
                {"is_error", is_error != block.end() && is_error->is_boolean() && is_error->get<bool>()}};
  }
  return std::nullopt;
}

std::optional<json> assistant_block(const json& block) {
  if (is_plain_text(block)) return plain_text(block);
  if (!block.is_object()) return std::nullopt;
  const auto type = text_of(block, "type");
  if (type == "thinking") {
    const auto signature = text_of(block, "signature");
    // Thinking without a signature is dropped; the reasoning text itself may be empty.
    if (signature.empty()) return std::nullopt;
    return json{{"type", "thinking"}, {"thinking", text_of(block, "thinking")}, {"signature", signature}};
  }
  if (type == "redacted_thinking" && !text_of(block, "data").empty())
    return json{{"type", "redacted_thinking"}, {"data", text_of(block, "data")}};
  if (type == "tool_use") {
    const auto id = text_of(block, "id");
    const auto name = text_of(block, "name");
    if (id.empty() || name.empty()) return std::nullopt;
    const auto input = block.find("input");
    // A missing or non-object input is sent as an empty object.
    return json{{"type", "tool_use"}, {"id", id}, {"name", name},
                {"input", input != block.end() && input->is_object() ? *input : json::object()}};
  }
  return std::nullopt;
}

// One converted record, or a run of same-role records joined; role is the record's type, user or
// assistant here.
struct Message {
  std::string role;
  json blocks = json::array();
};

Message convert(const json& record) {
  Message message{text_of(record, "type"), json::array()};
  const bool assistant = message.role == "assistant";
  const auto content = record.value("content", json());
  // Content that is not an array is treated as a one-block list: a string becomes one text block,
  // while null becomes a block neither converter accepts.
  const json list = content.is_array() ? content : json::array({content});
  // A command the user typed reaches the model as the prompt it stands for.
  const auto expanded = assistant ? std::string() : text_of(record, "expandedPrompt");
  if (!expanded.empty()) message.blocks.push_back(text_block(expanded));
  for (const auto& block : list) {
    // With an expanded prompt every plain text block of the record is replaced by it, while images
    // and files sent with the command stay.
    if (!expanded.empty() && is_plain_text(block)) continue;
    if (auto converted = assistant ? assistant_block(block) : user_block(block)) message.blocks.push_back(*converted);
  }
  return message;
}

bool in_scope(const json& record, const HistoryScope& scope) {
  const auto parent = text_of(record, "parentToolUseId");
  // A sub-agent scope matches records whose parentToolUseId equals its call id exactly; the main
  // scope matches records with none, an empty one or a non-string one.
  return scope.parent_tool_use_id ? parent == *scope.parent_tool_use_id : parent.empty();
}

// The records the model should see, in order: the latest summary first, then
// the tail it kept, then what followed it.
std::vector<const json*> visible_records(const std::vector<json>& records, std::size_t start, const HistoryScope& scope) {
  // Only user and assistant objects of the scope are kept, so usage, error, clear and unknown
  // lines vanish here.
  std::vector<const json*> scoped;
  for (std::size_t i = start; i < records.size(); ++i) {
    const auto& record = records[i];
    if (!record.is_object() || !in_scope(record, scope)) continue;
    const auto type = text_of(record, "type");
    if (type == "user" || type == "assistant") scoped.push_back(&record);
  }
  std::size_t summary = scoped.size();
  // Searching backwards finds the latest summary; earlier summaries are then treated like any
  // record before it and dropped unless they fall in the kept tail.
  for (std::size_t i = scoped.size(); i-- > 0;)
    if (is_compact_summary(*scoped[i])) {
      summary = i;
      break;
    }
  if (summary == scoped.size()) return scoped;

  const auto metadata = scoped[summary]->value("compactMetadata", json::object());
  const auto first_kept = metadata.is_object() ? text_of(metadata, "firstKeptId") : std::string();
  std::size_t kept_begin = summary;
  // firstKeptId is looked up only before the summary and the first record with that id wins; if it
  // is absent or unmatched, kept_begin stays at summary and the kept tail is empty.
  for (std::size_t i = 0; !first_kept.empty() && i < summary; ++i)
    if (text_of(*scoped[i], "id") == first_kept) {
      kept_begin = i;
      break;
    }
  // For scoped [u1, a1, u2, a2, a2, r, r, summary, a3] with firstKeptId u2, summary is 7 and
  // kept_begin 2, giving [summary, u2, a2, a2, r, r, a3]; u1 and a1 are gone.
  std::vector<const json*> visible{scoped[summary]};
  visible.insert(visible.end(), scoped.begin() + std::ptrdiff_t(kept_begin), scoped.begin() + std::ptrdiff_t(summary));
  visible.insert(visible.end(), scoped.begin() + std::ptrdiff_t(summary) + 1, scoped.end());
  return visible;
}

// An empty block list adds nothing, so a message whose blocks were all filtered out never appears
// and cannot split a run; blocks of the same role as the last message join it.
void append(json& messages, const std::string& role, json blocks) {
  if (blocks.empty()) return;
  if (!messages.empty() && messages.back()["role"] == role) {
    for (auto& block : blocks) messages.back()["content"].push_back(std::move(block));
    return;
  }
  messages.push_back(json{{"role", role}, {"content", std::move(blocks)}});
}

// Sizes JSON roughly as serialised: strings by byte length, two for brackets, one per array
// separator, four per key for quotes, colon and comma, four for numbers, booleans and null.
// Example: {type: text, text: hi} counts 2 + (4+4+4) + (4+4+2) = 24.
std::int64_t count_chars(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return std::int64_t(value.get_ref<const std::string&>().size());
    case json::value_t::array: {
      std::int64_t total = 2;
      for (const auto& item : value) total += count_chars(item) + 1;
      return total;
    }
    case json::value_t::object: {
      const auto type = value.find("type");
      // Image and document objects count 6400 characters, 1600 tokens after estimate_tokens
      // divides by four, however large their data.
      if (type != value.end() && type->is_string() && (*type == "image" || *type == "document"))
        return kMediaBlockTokens * 4;
      std::int64_t total = 2;
      for (const auto& [key, item] : value.items()) total += std::int64_t(key.size()) + 4 + count_chars(item);
      return total;
    }
    default:
      return 4;
  }
}

// Where the records after the last "clear" begin.
std::size_t clear_start(const std::vector<json>& records) {
  // Scans from the end so the last clear wins; a clear as the final record returns records.size(),
  // an empty view.
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].is_object() && text_of(records[i], "type") == kClearRecordType) return i + 1;
  return 0;
}

}  // namespace

bool is_compact_summary(const json& record) {
  if (!record.is_object()) return false;
  const auto flag = record.find("isCompactSummary");
  return flag != record.end() && flag->is_boolean() && flag->get<bool>();
}

std::vector<json> records_since_clear(std::vector<json> records) {
  records.erase(records.begin(), records.begin() + std::ptrdiff_t(clear_start(records)));
  return records;
}

json build_history(const std::vector<json>& records, const HistoryScope& scope) {
  // One message per run of records of one role: an assistant message is
  // stored a block per line, and the results of its calls a line each.
  std::vector<Message> converted;
  // Joins a message into the previous one when roles match, so several assistant records of one
  // answer, even under different ids, become one message.
  const auto add = [&converted](Message message) {
    if (!converted.empty() && converted.back().role == message.role) {
      for (auto& block : message.blocks) converted.back().blocks.push_back(std::move(block));
      return;
    }
    converted.push_back(std::move(message));
  };
  // A sub-agent's task opens its history as user text; in the main scope first_user_text is empty
  // and nothing is added.
  if (!scope.first_user_text.empty()) add(Message{"user", json::array({text_block(scope.first_user_text)})});
  for (const json* record : visible_records(records, clear_start(records), scope)) add(convert(*record));

  // Results by call id, so each call can be answered right after the message that made it.
  std::map<std::string, json> results;
  // Results are copied into the map before the loop below moves blocks out of converted; emplace
  // keeps the first result seen for an id, so a later duplicate is ignored.
  for (const auto& message : converted)
    if (message.role == "user")
      for (const auto& block : message.blocks)
        if (block["type"] == "tool_result") results.emplace(block["tool_use_id"].get<std::string>(), block);

  json messages = json::array();
  std::set<std::string> answered;
  for (auto& message : converted) {
    if (message.role == "assistant") {
      // Every call of the message is answered in the one user message that
      // follows it, in the order they were made; a repeated id is dropped.
      json blocks = json::array();
      json calls = json::array();
      for (auto& block : message.blocks) {
        if (block["type"] == "tool_use") {
          const auto id = block["id"].get<std::string>();
          // A tool_use whose id was already answered is dropped from the assistant blocks as well,
          // not only from the results.
          if (!answered.insert(id).second) continue;
          const auto found = results.find(id);
          // For calls t1 then t2 with results stored t2 then t1, calls is built t1 then t2, so
          // results follow call order, not arrival order.
          calls.push_back(found != results.end()
                              ? found->second
                              : json{{"type", "tool_result"}, {"tool_use_id", id}, {"content", kInterruptedResult},
                                     {"is_error", true}});
        }
        blocks.push_back(std::move(block));
      }
      append(messages, "assistant", std::move(blocks));
      // The results go out at once after the assistant message, so a following user record's text
      // joins that same message after the results.
      append(messages, "user", std::move(calls));
      continue;
    }
    json blocks = json::array();
    for (auto& block : message.blocks)
      if (block["type"] != "tool_result") blocks.push_back(std::move(block));
    append(messages, "user", std::move(blocks));
  }

  // A service wants the conversation to open with the user's words.
  while (!messages.empty()) {
    auto& first = messages.front();
    if (first["role"] == "user") {
      json blocks = json::array();
      for (auto& block : first["content"])
        if (block["type"] != "tool_result") blocks.push_back(std::move(block));
      if (!blocks.empty()) {
        first["content"] = std::move(blocks);
        break;
      }
    }
    messages.erase(messages.begin());
  }
  return messages;
}

// Rounds up: 24 characters give (24+3)/4 = 6 tokens, 25 give 7.
std::int64_t estimate_tokens(const json& value) { return (count_chars(value) + 3) / 4; }
// Counts bytes, not characters, so multibyte text estimates higher; hello gives (5+3)/4 = 2.
std::int64_t estimate_text_tokens(std::string_view text) { return (std::int64_t(text.size()) + 3) / 4; }

}  // namespace vesper::agent
