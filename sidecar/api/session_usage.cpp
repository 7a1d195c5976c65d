/*
 * Rebuilds what a session has used from its transcript lines. session_model scans backwards for
 * the latest model named by an assistant record. transcript_usage makes one forward pass that
 * credits each usage record's token counts to the model last named before it, then prices each
 * model through the PriceTable and reports totals, durations and per-model entries in first-seen
 * order. context_analysis estimates how full the context window is at four characters per token.
 * It counts only the lines after the last compaction marker, adds the system prompt, tool
 * definitions and memory files, and splits the rest of the window into free space and a reserved
 * autocompact share.
 */
#include "api/session_usage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

#include "storage/transcript_tally.h"

namespace vesper::api {

namespace {

using nlohmann::json;

// A rough characters-per-token ratio, not a tokenizer; every size estimate in context_analysis
// goes through it via tokens_of.
constexpr std::uint64_t kCharsPerToken = 4;
// Share of the window kept free so the conversation can be compacted before it overflows.
constexpr double kAutoCompactReserve = 0.2;

// Rounds up, so any nonempty text costs at least one token: 1 to 4 characters give 1, 5 give 2,
// and an empty string gives 0.
std::uint64_t tokens_of(std::size_t chars) { return (chars + kCharsPerToken - 1) / kCharsPerToken; }

// Strings are measured by their own characters, without quotes, and null is empty. Anything else
// is measured as compact JSON text, with invalid UTF-8 replaced instead of throwing.
std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  return value.is_null() ? std::string() : value.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Only non-negative integers count; a missing key, a negative or fractional number or a string
// yields 0 rather than an error.
std::uint64_t count_field(const json& usage, const char* key) {
  const auto found = usage.find(key);
  return found != usage.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// "2026-01-02T03:04:05.678Z" → seconds since the epoch.
std::optional<double> parse_timestamp(const json& record) {
  const auto found = record.find("timestamp");
  if (found == record.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  std::tm parts{};
  double seconds = 0;
  // Fractional seconds are read into a separate double so they survive. Whatever follows the
  // seconds is not read, and timegm converts the fields as UTC.
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%lf", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour,
                  &parts.tm_min, &seconds) != 6)
    return std::nullopt;
  // struct tm counts years from 1900 and months from 0, so 2026-01 becomes tm_year 126 and tm_mon
  // 0; tm_sec is zeroed because the seconds are added after timegm.
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  parts.tm_sec = 0;
  return static_cast<double>(::timegm(&parts)) + seconds;
}

std::string string_member(const json& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// A compaction is a system record with one of two exact content texts; context_analysis ignores
// everything up to the last one.
bool is_compaction(const json& record) {
  if (string_member(record, "type") != "system") return false;
  const auto content = string_member(record, "content");
  return content == "Conversation compacted" || content == "Context compacted";
}

}  // namespace

std::string session_model(const std::vector<checkpoints::TranscriptLine>& lines, const std::string& fallback) {
  // Walks from the end so the most recent assistant record naming a model wins; assistant records
  // without a model are skipped rather than ending the search.
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!line->record.is_object() || string_member(line->record, "type") != "assistant") continue;
    auto model = string_member(line->record, "model");
    if (!model.empty()) return model;
  }
  return fallback;
}

json transcript_usage(const std::vector<checkpoints::TranscriptLine>& lines, const PriceTable& prices,
                      std::uint64_t lines_added, std::uint64_t lines_removed) {
  struct Bucket {
    TokenCounts tokens;
  };
  // by_model sums tokens per model name while order keeps first-seen order, so the models array
  // follows the transcript rather than the map's alphabetical order.
  std::map<std::string, Bucket> by_model;
  std::vector<std::string> order;
  TokenCounts total;
  std::uint64_t web_searches = 0;
  // Each usage record is credited to the model of the latest assistant record before it; usage
  // that comes before any assistant record goes to "unknown".
  std::string model = "unknown";
  // first and last are the earliest and latest parsable timestamps in file order; turn_start holds
  // the time of the user turn still waiting for its answer.
  std::optional<double> first, last, turn_start;
  double turn_seconds = 0;

  for (const auto& line : lines) {
    const auto& record = line.record;
    if (!record.is_object()) continue;
    const auto when = parse_timestamp(record);
    if (when) {
      if (!first) first = when;
      last = when;
    }
    const auto type = string_member(record, "type");
    if (type == "assistant" && !string_member(record, "model").empty()) model = string_member(record, "model");
    // A typed user record opens a turn. If it has no timestamp, turn_start becomes empty and that
    // turn adds no duration.
    if (checkpoints::is_typed_user_record(record)) turn_start = when;
    // Only usage and error records close a turn. Each adds the gap since the turn's user record,
    // with negative gaps counted as zero: a user record at 10.0 s and usage at 13.5 s add 3.5.
    if (type != "usage" && type != "error") continue;
    if (turn_start && when) turn_seconds += std::max(0.0, *when - *turn_start);
    // Reset even when nothing was added, so a second usage record in the same turn adds no time.
    turn_start.reset();
    const auto usage = record.find("usage");
    // Error records end turns but carry no token counts.
    if (type != "usage" || usage == record.end() || !usage->is_object()) continue;
    const TokenCounts counts{count_field(*usage, "input_tokens"), count_field(*usage, "output_tokens"),
                             count_field(*usage, "cache_read_input_tokens"),
                             count_field(*usage, "cache_creation_input_tokens")};
    if (const auto tools = usage->find("server_tool_use"); tools != usage->end() && tools->is_object())
      web_searches += count_field(*tools, "web_search_requests");
    // Registered before operator[] creates the entry, so order lists each model once.
    if (!by_model.count(model)) order.push_back(model);
    auto& bucket = by_model[model].tokens;
    // Adds the same four counts to the model's bucket and to the grand total in one loop.
    for (auto [into, add] : {std::pair{&bucket.input, counts.input}, {&bucket.output, counts.output},
                             {&bucket.cache_read, counts.cache_read}, {&bucket.cache_write, counts.cache_write},
                             {&total.input, counts.input}, {&total.output, counts.output},
                             {&total.cache_read, counts.cache_read}, {&total.cache_write, counts.cache_write}})
      *into += add;
  }

  // A model without a price adds nothing to cost but sets hasUnknownModelCost, so the total then
  // covers only the priced models.
  double cost = 0;
  bool unknown_cost = false;
  json models = json::array();
  for (const auto& name : order) {
    const auto& tokens = by_model[name].tokens;
    const auto facts = prices.lookup(name);
    if (facts.price) {
      cost += cost_of(*facts.price, tokens);
    } else {
      unknown_cost = true;
    }
    // costUSD is null, not 0, for an unpriced model so clients can tell it apart from a free one.
    models.push_back({{"model", name},
                      {"displayName", name},
                      {"inputTokens", tokens.input},
                      {"outputTokens", tokens.output},
                      {"cacheReadInputTokens", tokens.cache_read},
                      {"cacheCreationInputTokens", tokens.cache_write},
                      {"contextWindow", facts.context_window},
                      {"costUSD", facts.price ? json(cost_of(*facts.price, tokens)) : json(nullptr)}});
  }
  // Both durations are rounded to whole seconds. totalDuration spans the first to the last parsed
  // timestamp and is 0 when none parsed.
  return {{"source", "transcript"},
          {"totalInputTokens", total.input},
          {"totalOutputTokens", total.output},
          {"totalCacheReadInputTokens", total.cache_read},
          {"totalCacheCreationInputTokens", total.cache_write},
          {"totalWebSearchRequests", web_searches},
          {"totalLinesAdded", lines_added},
          {"totalLinesRemoved", lines_removed},
          {"totalAPIDuration", std::round(turn_seconds)},
          {"totalDuration", first && last ? std::round(*last - *first) : 0.0},
          {"totalCostUSD", cost},
          {"costDisplay", format_cost(cost)},
          {"hasUnknownModelCost", unknown_cost},
          {"models", models}};
}

namespace {

// Display names of the six context categories, in the order they are reported; there is one
// instance per supported text language.
struct CategoryNames {
  const char* system_prompt;
  const char* system_tools;
  const char* memory_files;
  const char* messages;
  const char* free_space;
  const char* autocompact_buffer;
};

constexpr CategoryNames kEnglishCategories{"System prompt", "System tools", "Memory files",
                                           "Messages",      "Free space",   "Autocompact buffer"};
// The same six names in Chinese, in the same order as the English ones.
constexpr CategoryNames kChineseCategories{"系统提示词", "系统工具", "记忆文件", "消息", "可用空间", "自动压缩预留"};

}  // namespace

json context_analysis(const std::vector<checkpoints::TranscriptLine>& lines, const ContextSources& sources,
                      const std::string& model, std::uint64_t window, agent::TextLanguage language) {
  // Any language other than Chinese gets the English names.
  const auto& names = language == agent::TextLanguage::chinese ? kChineseCategories : kEnglishCategories;
  // Only what follows the last compaction is still in the context.
  std::size_t start = 0;
  // Scans the whole list so start ends just past the last compaction; without one, start stays 0
  // and every line counts.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (is_compaction(lines[i].record)) start = i + 1;

  std::uint64_t assistant = 0, tool_results = 0, user = 0;
  // Holds only the last usage record after the compaction, so it reflects the latest request. It
  // stays null when there is none, and apiUsage is then left out.
  json api_usage = nullptr;
  for (std::size_t i = start; i < lines.size(); ++i) {
    const auto& record = lines[i].record;
    // Non-object records get end(), so the usage test below fails for them without a lookup.
    const auto usage_member = record.is_object() ? record.find("usage") : record.end();
    if (string_member(record, "type") == "usage" && usage_member != record.end() && usage_member->is_object()) {
      const auto& usage = *usage_member;
      api_usage = {{"input_tokens", count_field(usage, "input_tokens")},
                   {"output_tokens", count_field(usage, "output_tokens")},
                   {"cache_read_input_tokens", count_field(usage, "cache_read_input_tokens")},
                   {"cache_creation_input_tokens", count_field(usage, "cache_creation_input_tokens")}};
    }
    if (!storage::is_message_record(record)) continue;
    const bool from_assistant = string_member(record, "type") == "assistant";
    const auto content = record.find("content");
    if (content == record.end()) continue;
    // Non-array content goes wholly to the sender's side; a 10-character user string adds 3 tokens
    // to user.
    if (!content->is_array()) {
      (from_assistant ? assistant : user) += tokens_of(text_of(*content).size());
      continue;
    }
    // Array content is split by block: tool_result blocks count as tool results whichever side
    // sent them, and other blocks go to the sender. Each block is measured as serialized JSON, so
    // its keys and quotes count too.
    for (const auto& block : *content) {
      const auto kind = block.is_object() ? string_member(block, "type") : std::string();
      const auto size = tokens_of(text_of(block).size());
      if (kind == "tool_result") {
        tool_results += size;
      } else if (from_assistant) {
        assistant += size;
      } else {
        user += size;
      }
    }
  }

  const auto system = tokens_of(sources.system_prompt.size());
  // An empty tool list counts 0 rather than the 1 token its two-character "[]" text would give.
  const auto tools = sources.tools.empty() ? 0 : tokens_of(text_of(sources.tools).size());
  std::uint64_t memory = 0;
  json memory_files = json::array();
  for (const auto& file : sources.memory_files) {
    // Each file is rounded up on its own, and the same per-file figure is both added to the total
    // and listed with the file.
    memory += tokens_of(file.content.size());
    memory_files.push_back({{"path", file.path}, {"type", file.type}, {"tokens", tokens_of(file.content.size())}});
  }
  const auto messages = assistant + tool_results + user;
  const auto used = system + tools + memory + messages;
  // The reserve is 20% of the window, truncated: a 200000-token window reserves 40000.
  const auto reserve = static_cast<std::uint64_t>(static_cast<double>(window) * kAutoCompactReserve);
  // Guarded so an over-full estimate gives 0 instead of wrapping the unsigned subtraction. With
  // window 200000, used 170000 and reserve 40000, free space is 0.
  const auto free_space = window > used + reserve ? window - used - reserve : 0;
  // `id` stays the same in every language, for clients that treat a category specially.
  const auto category = [](const char* id, const char* name, std::uint64_t tokens, const char* color, bool deferred) {
    return json{{"id", id}, {"name", name}, {"tokens", tokens}, {"color", color}, {"isDeferred", deferred}};
  };
  // Share of the window used, to one decimal: 45678 of 200000 gives round(228.39) / 10 = 22.8. A
  // zero window gives 0 instead of dividing by zero.
  const double percentage = window ? std::round(static_cast<double>(used) * 1000.0 / static_cast<double>(window)) / 10.0 : 0;
  // totalTokens counts only the four used categories. Free space and the reserve are flagged
  // isDeferred and are not part of it.
  json answer{{"model", model},
              {"percentage", percentage},
              {"totalTokens", used},
              {"rawMaxTokens", window},
              {"categories", json::array({category("systemPrompt", names.system_prompt, system, "#94a3b8", false),
                                          category("systemTools", names.system_tools, tools, "#64748b", false),
                                          category("memoryFiles", names.memory_files, memory, "#f59e0b", false),
                                          category("messages", names.messages, messages, "#8b5cf6", false),
                                          category("freeSpace", names.free_space, free_space, "#e2e8f0", true),
                                          category("autocompactBuffer", names.autocompact_buffer, reserve, "#cbd5e1", true)})},
              {"messageBreakdown", {{"assistantMessageTokens", assistant}, {"toolResultTokens", tool_results},
                                    {"userMessageTokens", user}}},
              {"memoryFiles", memory_files}};
  if (!api_usage.is_null()) answer["apiUsage"] = api_usage;
  return answer;
}

}  // namespace vesper::api
