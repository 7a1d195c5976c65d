#pragma once
// The one invoke handler: routes a named invocation to its command, checks
// plugin commands against the window's allow-list, turns argument errors and
// exceptions into error answers, and guarantees exactly one answer.
//
// Threading: add_*() during assembly; dispatch() on the main thread. Async
// commands may answer later from any thread (the backend hops as needed).

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/framework/command.h"
#include "shell/framework/permissions.h"

namespace zelvo::framework {

// Runs to completion on the dispatching thread.
using SyncCommand = std::function<CommandResult(const Args&, const CommandContext&)>;
// Starts work and answers through Reply whenever it finishes.
using AsyncCommand = std::function<void(const Args&, const CommandContext&, Reply)>;

class Dispatcher {
 public:
  explicit Dispatcher(const Permissions* permissions = nullptr) : permissions_(permissions) {}

  void set_permissions(const Permissions* permissions) { permissions_ = permissions; }
  void add(const std::string& name, SyncCommand command);
  void add_async(const std::string& name, AsyncCommand command);
  bool has(const std::string& name) const { return commands_.contains(name); }

  void dispatch(const std::string& name, const nlohmann::json& args, const std::string& window_label,
                Reply reply) const;

  // Convenience for sync callers and tests: the answer of a command that answers
  // before dispatch() returns.
  CommandResult dispatch_now(const std::string& name, const nlohmann::json& args,
                             const std::string& window_label = "main") const;

 private:
  const Permissions* permissions_;
  std::map<std::string, AsyncCommand> commands_;
};

}  // namespace zelvo::framework
