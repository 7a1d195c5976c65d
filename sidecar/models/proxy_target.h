#pragma once
// A credential-free connection from one line of text, "<format> <base url>
// <model>" (e.g. "openai_chat http://127.0.0.1:11434/v1 llama3"): how
// benchmarks and tests point the local proxy at a service through the
// environment (VESPER_MODEL_PROXY_TARGET) while no provider is active. It
// carries no key on purpose: secrets do not travel in the environment.

#include <optional>
#include <string>

#include "models/connection.h"

namespace vesper::models {

std::optional<Connection> connection_from_target(const std::string& text);

}  // namespace vesper::models
