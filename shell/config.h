#pragma once
// The static application configuration compiled into the program: identity,
// windows, content security policy, embedded assets, the framework and
// plugin commands the page may call, the sidecar scope for the shell
// facility, and the small notification commands.
//
// Threading: the builders are pure; the commands run where the dispatcher says.

#include <optional>
#include <string>
#include <vector>

#include "shell/framework/application.h"

namespace zelvo {

framework::AppIdentity app_identity();
// The policy before the embedded HTML's inline-script hashes are added.
framework::ContentSecurityPolicy base_content_security_policy();
framework::Permissions front_end_permissions();
// Everything together, with the embedded assets and their script hashes.
framework::AppContextConfig build_app_context_config();

// Whether the page may start `program` with `args` through shell execute/spawn.
bool sidecar_scope_allows(const std::string& program, const std::vector<std::string>& args);
inline constexpr const char* kSidecarProgram = "binaries/vesper-sidecar";

// Opens the desktop's notification settings without waiting; nullopt on
// success, else "open Windows notification settings: " + error.
std::optional<std::string> open_notification_settings();
inline constexpr const char* kNotificationBridgeUnsupported = "unsupported";

}  // namespace zelvo
