// What a session has used, reconstructed from its transcript: tokens by
// kind and model, cost, durations, and an estimate of how the model's
// context window is filled.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/checkpoints/transcript_turns.h"
#include "agent/text_language.h"
#include "api/model_prices.h"

namespace vesper::api {

struct MemoryFile {
  std::string path;
  std::string type;     // "project", "user", ...
  std::string content;
};

// What the agent sends besides the conversation, as far as the server knows it.
struct ContextSources {
  std::string system_prompt;
  nlohmann::json tools = nlohmann::json::array();  // tool definitions
  std::vector<MemoryFile> memory_files;
};

// The model of the last assistant message, else `fallback`.
std::string session_model(const std::vector<checkpoints::TranscriptLine>& lines, const std::string& fallback);

// The `usage` member of the inspection answer (source "transcript").
nlohmann::json transcript_usage(const std::vector<checkpoints::TranscriptLine>& lines, const PriceTable& prices,
                                std::uint64_t lines_added, std::uint64_t lines_removed);

// The `context` member: categories of an estimate at four characters per token,
// named in the language of the server's texts.
nlohmann::json context_analysis(const std::vector<checkpoints::TranscriptLine>& lines, const ContextSources& sources,
                                const std::string& model, std::uint64_t window,
                                agent::TextLanguage language);

}  // namespace vesper::api
