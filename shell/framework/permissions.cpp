/*
 * Builds the plugin:<facility>|<command> names and keeps, per window label, the set of those names
 * a window may call; allow adds names and allows looks one up, with no wildcard matching.
 */
#include "shell/framework/permissions.h"

namespace zelvo::framework {

std::string plugin_command(std::string_view facility, std::string_view command) {
  std::string name(kPluginPrefix);
  // E.g. facility window and command close give plugin:window|close.
  name.append(facility).append("|").append(command);
  return name;
}

bool is_plugin_command(std::string_view name) { return name.starts_with(kPluginPrefix); }

void Permissions::allow(const std::string& window_label, std::string_view facility,
                        const std::vector<std::string>& commands) {
  auto& set = allowed_[window_label];
  for (const auto& command : commands) set.insert(plugin_command(facility, command));
}

bool Permissions::allows(const std::string& window_label, const std::string& plugin_command_name) const {
  auto it = allowed_.find(window_label);
  // A label that was never allowed anything, or a name not in its set, gives false.
  return it != allowed_.end() && it->second.contains(plugin_command_name);
}

}  // namespace zelvo::framework
