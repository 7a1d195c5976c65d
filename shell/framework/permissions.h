#pragma once
// The allow-list of framework and plugin commands ("plugin:<facility>|<command>"),
// per window label. The application's own commands are not subject to it.
//
// Threading: filled during assembly; read-only (any thread) afterwards.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo::framework {

inline constexpr std::string_view kPluginPrefix = "plugin:";

// "plugin:<facility>|<command>", the name the page invokes.
std::string plugin_command(std::string_view facility, std::string_view command);
bool is_plugin_command(std::string_view name);

class Permissions {
 public:
  void allow(const std::string& window_label, std::string_view facility, const std::vector<std::string>& commands);
  bool allows(const std::string& window_label, const std::string& plugin_command_name) const;

 private:
  std::map<std::string, std::set<std::string>, std::less<>> allowed_;
};

}  // namespace zelvo::framework
