// Random identifiers for messages, tool calls and permission requests.
#pragma once

#include <string>
#include <string_view>

namespace vesper::agent {

// `prefix` followed by 24 random hex digits. Any thread.
std::string random_id(std::string_view prefix);

// The current time as ISO 8601 UTC with milliseconds ("2026-01-02T03:04:05.678Z").
std::string now_iso8601();

}  // namespace vesper::agent
