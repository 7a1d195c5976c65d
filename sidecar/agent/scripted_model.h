// The offline model: plays a script of steps as if a model produced them.
//
// It is the embedded default (a short reply explaining that no provider is
// configured) and the deterministic test double of every end-to-end test,
// which names a script file in VESPER_SCRIPTED_MODEL. The format is described
// in README.md beside this file.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model.h"

namespace vesper::agent {

class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Script {
  struct Turn {
    std::string match;     // lower-cased substring of the prompt; empty = any prompt
    std::string language;  // "chinese" or "english": played only for that reply language; empty = any
    std::vector<nlohmann::json> steps;
  };
  int chunk_delay_ms = 0;  // pause after each streamed piece
  int step_delay_ms = 0;   // pause after each step
  std::vector<Turn> turns;
};

// Validates every step; throws ScriptError naming the offending step.
Script parse_script(const nlohmann::json& document);
Script load_script_file(const std::filesystem::path& path);
Script default_script();

class ScriptedModel final : public Model {
 public:
  explicit ScriptedModel(Script script);
  ModelResult respond(const ModelRequest& request, ModelOutput& output, TurnControl& control) override;
  std::string name(const std::string& model_id) const override;

 private:
  Script script_;
};

// Splits text into pieces of about `size` bytes without cutting a UTF-8 sequence.
std::vector<std::string> split_utf8(std::string_view text, std::size_t size);

}  // namespace vesper::agent
