#pragma once
// Tells the inspection endpoint what the agent sends besides the
// conversation: the system prompt, the tool definitions and the instruction
// files, built the way the loop builds them for the session's next request.

#include "api/services.h"

namespace vesper::agent {

// Sets services.context_sources.
void provide_context_sources(api::Services& services);

}  // namespace vesper::agent
