/*
 * Turns a JSON script into a model that replays recorded steps. parse_script and load_script_file
 * check each step against step_rules and keep the turns. respond picks a turn from the prompt and
 * the reply language, and rounds_of cuts that turn's steps into rounds. A StepPlayer then feeds
 * the round named by the request to the ModelOutput. Streamed text and tool input are cut with
 * split_utf8, and every pause goes through TurnControl, so a stop ends playback between pieces.
 */
#include "scripted_model.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>

#include "common/ascii_case.h"
#include "ids.h"
#include "text_language.h"
#include "turn_control.h"

namespace vesper::agent {
namespace {

using nlohmann::json;

// Bytes per streamed piece of a text or thinking step unless the step sets chunkSize; split_utf8
// may make a piece up to three bytes longer to finish a character.
constexpr std::size_t kDefaultChunkSize = 16;
// Bytes per piece when a tool_use step's input, serialized as compact JSON, is streamed.
constexpr std::size_t kToolInputChunkSize = 24;
// Byte length past which the {prompt} echo is cut and given an ellipsis.
constexpr std::size_t kPromptEchoLimit = 80;

// The shape a required field must have; number also means not negative, so {"ms": -5} fails.
enum class FieldKind { text, object, number };

struct FieldRule {
  const char* name;
  FieldKind kind;
};

// Required fields per step type; optional ones are checked where they are read.
const std::map<std::string, std::vector<FieldRule>>& step_rules() {
  // Built once on first call; its keys are also the set of accepted step types, so a key with no
  // branch in StepPlayer::play would play as a step that only checks for a stop.
  static const std::map<std::string, std::vector<FieldRule>> rules{
      {"text", {{"text", FieldKind::text}}},
      {"thinking", {{"text", FieldKind::text}}},
      {"tool_use", {{"name", FieldKind::text}, {"input", FieldKind::object}}},
      {"retry", {{"attempt", FieldKind::number}, {"maxRetries", FieldKind::number}, {"retryDelayMs", FieldKind::number}}},
      {"error", {{"code", FieldKind::text}, {"message", FieldKind::text}}},
      {"delay", {{"ms", FieldKind::number}}},
      {"status", {{"state", FieldKind::text}}},
      {"usage", {{"input_tokens", FieldKind::number}, {"output_tokens", FieldKind::number}}},
      {"notification", {{"subtype", FieldKind::text}}},
      {"frame", {{"frame", FieldKind::object}}},
      {"computer_use", {{"request", FieldKind::object}}},
  };
  return rules;
}

// Numbers are compared as double, so 0 and 2.5 pass and -1 fails.
bool has_kind(const json& value, FieldKind kind) {
  switch (kind) {
    case FieldKind::text: return value.is_string();
    case FieldKind::object: return value.is_object();
    case FieldKind::number: return value.is_number() && value.get<double>() >= 0;
  }
  // Reached only for a FieldKind value outside the three enumerators.
  return false;
}

// Throws ScriptError prefixed with where, e.g. "turn 1, step 2: step \"delay\" needs a valid
// \"ms\"" when the second step is a delay with a negative ms.
void validate_step(const json& step, const std::string& where) {
  if (!step.is_object() || !step.contains("type") || !step["type"].is_string())
    throw ScriptError(where + ": a step must be an object with a text \"type\"");
  const auto type = step["type"].get<std::string>();
  const auto rule = step_rules().find(type);
  if (rule == step_rules().end()) throw ScriptError(where + ": unknown step type \"" + type + "\"");
  for (const auto& field : rule->second) {
    if (!step.contains(field.name) || !has_kind(step[field.name], field.kind))
      throw ScriptError(where + ": step \"" + type + "\" needs a valid \"" + field.name + "\"");
  }
  // A frame step is passed through as it is, so its inner object must name its own type.
  if (type == "frame" && !step["frame"].contains("type"))
    throw ScriptError(where + ": a passed-through frame needs a \"type\"");
  // result is optional, but when present it becomes the call's preset result and must be an
  // object.
  if (type == "tool_use" && step.contains("result") && !step["result"].is_object())
    throw ScriptError(where + ": \"result\" must be an object {content, isError}");
}

// A missing key gives fallback; a key that is present but not a non-negative number throws.
int non_negative_int(const json& object, const char* key, int fallback) {
  if (!object.contains(key)) return fallback;
  if (!object[key].is_number() || object[key].get<double>() < 0)
    throw ScriptError(std::string("\"") + key + "\" must be a non-negative number");
  // get<int> on a fractional value drops the fraction, so 12.9 becomes 12.
  return object[key].get<int>();
}

// The search resumes after the inserted text, so a replacement that itself contains from is not
// expanded again: a prompt reading "{prompt}" is inserted once instead of looping forever.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The prompt as it may appear inside a reply: one line, shortened.
std::string prompt_echo(const std::string& prompt) {
  std::string line;
  // Line breaks become spaces so the echo stays on one line; other control characters are kept.
  for (char c : prompt) line += (c == '\n' || c == '\r') ? ' ' : c;
  // Counted in bytes, not characters: a 100-byte prompt keeps its first 80 bytes (more if a
  // character straddles byte 80), followed by "…".
  if (line.size() > kPromptEchoLimit) {
    auto parts = split_utf8(line, kPromptEchoLimit);
    line = parts.front() + "…";
  }
  return line;
}

// Steps of one round: round k ends after the k-th run of consecutive tool calls.
std::vector<std::vector<json>> rounds_of(const std::vector<json>& steps) {
  // Starts with one empty round, so a turn with no steps still has a round 0.
  std::vector<std::vector<json>> rounds(1);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    rounds.back().push_back(steps[i]);
    const bool tool = steps[i]["type"] == "tool_use";
    const bool next_is_tool = i + 1 < steps.size() && steps[i + 1]["type"] == "tool_use";
    // A new round opens after the last call of a run, unless that call is the final step. E.g.
    // [text, tool, tool, text, tool] gives [[text, tool, tool], [text, tool]]: the break comes at
    // index 2, and none comes after the trailing tool.
    if (tool && !next_is_tool && i + 1 < steps.size()) rounds.emplace_back();
  }
  return rounds;
}

// Plays the steps of one round for one request; it holds references to the script, output and
// control, which must outlive it.
class StepPlayer {
 public:
  StepPlayer(const Script& script, const std::string& prompt, ModelOutput& output, TurnControl& control)
      : script_(script), prompt_(prompt_echo(prompt)), output_(output), control_(control) {}

  // False when the turn was stopped; sets `error` for an error step.
  bool play(const json& step, std::optional<ModelError>& error) {
    // At most one branch matches a type; branches without their own return fall through to the
    // stop check at the end.
    const auto type = step["type"].get<std::string>();
    if (type == "text") return stream(step, [&](std::string_view piece) { output_.text(piece); });
    if (type == "thinking") return stream(step, [&](std::string_view piece) { output_.thinking(piece); });
    if (type == "tool_use") return tool_use(step);
    if (type == "retry") return retry(step);
    // The delay's outcome is whatever sleep_for reports, and the caller reads it as whether to go
    // on.
    if (type == "delay") return control_.sleep_for(std::chrono::milliseconds(step["ms"].get<int>()));
    if (type == "status") output_.status(step["state"], step.value("verb", std::string()));
    if (type == "usage") output_.usage(usage_of(step));
    if (type == "notification") output_.frame(notification_of(step));
    if (type == "frame") output_.frame(step["frame"]);
    // A refused computer-use request ends the round as if it had been stopped.
    if (type == "computer_use" && !output_.request_computer_use(step["request"])) return false;
    // The error is only recorded here; respond stops after this step when it sees the error.
    if (type == "error") error = ModelError{step["code"], step["message"]};
    return !control_.stopped();
  }

 private:
  template <typename Emit>
  bool stream(const json& step, Emit emit) {
    // {prompt} expands to the one-line, shortened echo, not to the raw prompt.
    const auto text = replace_all(step["text"].get<std::string>(), "{prompt}", prompt_);
    // A chunkSize below 1 (e.g. 0) is raised to 1 so the split always advances.
    const auto size = static_cast<std::size_t>(std::max(1, step.value("chunkSize", int(kDefaultChunkSize))));
    for (const auto& piece : split_utf8(text, size)) {
      // Checked before each piece, so no piece is emitted after a stop; the pause after every
      // piece, the last included, checks again.
      if (control_.stopped()) return false;
      emit(piece);
      if (!pause(script_.chunk_delay_ms)) return false;
    }
    return true;
  }

  bool tool_use(const json& step) {
    // A step without an id gets a fresh random one prefixed toolu_, so two plays of the same step
    // carry different ids.
    const auto id = step.value("id", random_id("toolu_"));
    output_.tool_use_start(id, step["name"]);
    // The input is streamed as its JSON text in 24-byte pieces, the way partial tool input
    // arrives; tool_use_end then receives the object itself.
    for (const auto& piece : split_utf8(step["input"].dump(), kToolInputChunkSize)) {
      if (control_.stopped()) return false;
      output_.tool_input(piece);
      if (!pause(script_.chunk_delay_ms)) return false;
    }
    // The hints carry the script's extras for this call: a preset result, a forced permission
    // prompt and a description.
    ToolCallHints hints;
    if (step.contains("result")) hints.preset_result = step["result"];
    hints.always_ask = step.value("askPermission", false);
    hints.description = step.value("description", std::string());
    output_.tool_use_end(step["input"], hints);
    return !control_.stopped();
  }

  bool retry(const json& step) {
    RetryNotice notice;
    notice.attempt = step["attempt"];
    notice.max_retries = step["maxRetries"];
    notice.retry_delay_ms = step["retryDelayMs"];
    if (step.contains("errorStatus") && step["errorStatus"].is_number()) notice.error_status = step["errorStatus"];
    notice.error_type = step.value("errorType", std::string());
    notice.error_message = step.value("errorMessage", std::string());
    output_.retry(notice);
    // After announcing the retry it waits retryDelayMs, so a stop during the wait ends the round.
    return control_.sleep_for(std::chrono::milliseconds(notice.retry_delay_ms));
  }

  // Every field except type passes through, so counts beyond input_tokens and output_tokens reach
  // the output as written.
  static json usage_of(const json& step) {
    json usage = step;
    usage.erase("type");
    return usage;
  }

  // Besides subtype, only message and data are copied; any other fields of the step are dropped.
  static json notification_of(const json& step) {
    json frame{{"type", "system_notification"}, {"subtype", step["subtype"]}};
    if (step.contains("message")) frame["message"] = step["message"];
    if (step.contains("data")) frame["data"] = step["data"];
    return frame;
  }

  // Even with no delay it still checks for a stop, so scripts with zero delays can be stopped
  // between pieces.
  bool pause(int millis) { return millis <= 0 ? !control_.stopped() : control_.sleep_for(std::chrono::milliseconds(millis)); }

  const Script& script_;
  std::string prompt_;
  ModelOutput& output_;
  TurnControl& control_;
};

}  // namespace

// Each piece takes size bytes (or what is left), then extends past continuation bytes (10xxxxxx)
// so it ends on a character boundary. For "aé" with size 1: the first piece is "a"; the next ends
// at byte 2, which is é's continuation byte, so it moves to 3 and gives "é". A size of 0 counts as
// 1, and empty text gives no pieces.
std::vector<std::string> split_utf8(std::string_view text, std::size_t size) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = std::min(text.size(), start + std::max<std::size_t>(size, 1));
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    pieces.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

// Both delays default to 0. A top-level steps list is added as one more turn after any turns, with
// no match and no language, so it acts as a catch-all placed last.
Script parse_script(const json& document) {
  if (!document.is_object()) throw ScriptError("the script must be a JSON object");
  Script script;
  script.chunk_delay_ms = non_negative_int(document, "chunkDelayMs", 0);
  script.step_delay_ms = non_negative_int(document, "stepDelayMs", 0);
  json turns = json::array();
  if (document.contains("turns")) {
    if (!document["turns"].is_array()) throw ScriptError("\"turns\" must be a list");
    turns = document["turns"];
  }
  if (document.contains("steps")) turns.push_back(json{{"steps", document["steps"]}});
  if (turns.empty()) throw ScriptError("the script needs \"steps\" or \"turns\"");
  for (std::size_t t = 0; t < turns.size(); ++t) {
    const auto& turn = turns[t];
    const auto where = "turn " + std::to_string(t + 1);
    if (!turn.is_object() || !turn.contains("steps") || !turn["steps"].is_array())
      throw ScriptError(where + ": needs a list \"steps\"");
    if (turn.contains("match") && !turn["match"].is_string()) throw ScriptError(where + ": \"match\" must be text");
    // A missing language counts as "", which plays for any reply language.
    const auto language = turn.value("language", json(""));
    if (!language.is_string() || (language != "" && language != "chinese" && language != "english"))
      throw ScriptError(where + ": \"language\" must be \"chinese\" or \"english\"");
    // match is lower-cased here and the prompt is lower-cased in respond, so matching ignores
    // ASCII case.
    Script::Turn parsed{zelvo::ascii_lower(turn.value("match", std::string())), language.get<std::string>(), {}};
    for (std::size_t s = 0; s < turn["steps"].size(); ++s) {
      validate_step(turn["steps"][s], where + ", step " + std::to_string(s + 1));
      parsed.steps.push_back(turn["steps"][s]);
    }
    script.turns.push_back(std::move(parsed));
  }
  return script;
}

Script load_script_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) throw ScriptError("cannot read the script file " + path.string());
  std::stringstream buffer;
  buffer << in.rdbuf();
  // With allow_exceptions set to false, invalid JSON comes back as a discarded value instead of
  // throwing, so it can be reported as a ScriptError.
  const json document = json::parse(buffer.str(), nullptr, false);
  if (document.is_discarded()) throw ScriptError("the script file " + path.string() + " is not valid JSON");
  try {
    return parse_script(document);
  } catch (const ScriptError& error) {
    throw ScriptError(path.string() + ": " + error.what());
  }
}

ScriptedModel::ScriptedModel(Script script) : script_(std::move(script)) {}

// Whatever the session picked, the script answered.
std::string ScriptedModel::name(const std::string&) const { return std::string(kScriptedModelId); }

ModelResult ScriptedModel::respond(const ModelRequest& request, ModelOutput& output, TurnControl& control) {
  const auto prompt = zelvo::ascii_lower(request.prompt);
  const auto language = text_language_name(text_language_named(request.response_language));
  // A turn with no language answers in any language.
  const auto speaks = [&](const Script::Turn& turn) { return turn.language.empty() || turn.language == language; };
  const Script::Turn* chosen = nullptr;
  // Turns with a match are tried first, in script order, so a matching turn wins over any
  // catch-all, even one listed before it.
  for (const auto& turn : script_.turns) {
    if (speaks(turn) && !turn.match.empty() && prompt.find(turn.match) != std::string::npos) { chosen = &turn; break; }
  }
  if (!chosen) {
    for (const auto& turn : script_.turns) {
      if (speaks(turn) && turn.match.empty()) { chosen = &turn; break; }
    }
  }
  if (!chosen) return {false, ModelError{"CLI_ERROR", "The scripted model has no reply for this message."}};

  const auto rounds = rounds_of(chosen->steps);
  // A negative round, or one past the last, gives a default ModelResult with no output.
  if (request.round < 0 || static_cast<std::size_t>(request.round) >= rounds.size()) return {};
  const auto& steps = rounds[static_cast<std::size_t>(request.round)];

  // Given the raw prompt; StepPlayer makes its own echo from it.
  StepPlayer player(script_, request.prompt, output, control);
  ModelResult result;
  for (const auto& step : steps) {
    // On a stop, it returns what was gathered so far.
    if (!player.play(step, result.error)) return result;
    // An error step ends the round; the steps after it are not played.
    if (result.error) return result;
    if (script_.step_delay_ms > 0 && !control.sleep_for(std::chrono::milliseconds(script_.step_delay_ms)))
      return result;
  }
  // Asks for tools only when the round ends with a tool call; rounds_of makes that true of every
  // round but the last, and of the last only when the script ends with a call.
  result.wants_tools = !steps.empty() && steps.back()["type"] == "tool_use";
  return result;
}

}  // namespace vesper::agent
