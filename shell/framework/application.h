#pragma once
// The static description of an application and the hooks through which the
// shell plugs its logic into whichever backend runs it.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/framework/assets.h"
#include "shell/framework/csp.h"
#include "shell/framework/dispatcher.h"
#include "shell/framework/permissions.h"
#include "shell/framework/runtime.h"
#include "shell/framework/window_config.h"

namespace zelvo::framework {

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string identifier;
};

// The application's static configuration, built before the backend starts.
struct AppContextConfig {
  AppIdentity identity;
  std::vector<WindowConfig> windows;
  ContentSecurityPolicy csp;  // sent with every HTML asset
  const AssetTable* assets = nullptr;
  Permissions permissions;
  std::string icon_path;  // default window icon; empty when none
};

enum class RunEventKind { ExitRequested, Exit, WindowMoved, WindowResized, WindowCloseRequested };

struct RunEvent {
  RunEventKind kind;
  std::string window_label;  // window events only
  bool prevent = false;      // a handler sets it to keep the window open
  int exit_code = 0;         // ExitRequested only
};

// Runs once on the main thread after the windows exist; false aborts start-up.
using SetupHook = std::function<bool(Runtime&, std::string* error)>;
// Called on the main thread for every application event.
using RunEventHandler = std::function<void(Runtime&, RunEvent&)>;
// A later launch of the program handed over its arguments and working directory.
using SecondInstanceHandler = std::function<void(Runtime&, const std::vector<std::string>& args, const std::string& cwd)>;

struct AppHooks {
  const Dispatcher* dispatcher = nullptr;
  SetupHook setup;
  RunEventHandler on_run_event;
  SecondInstanceHandler on_second_instance;
};

// The running application, handed to commands that act on it. Empty until the
// backend has started and again after it has stopped. As an EventEmitter it
// outlives the runtime, so threads that emit late (terminal readers) are safe.
//
// Threading: attach() on the main thread; runtime() there too; emit() from any thread.
class AppHandle : public EventEmitter {
 public:
  void attach(Runtime* runtime) {
    std::lock_guard lock(mutex_);
    runtime_ = runtime;
  }
  Runtime* runtime() const {
    std::lock_guard lock(mutex_);
    return runtime_;
  }
  // Dropped when no runtime is attached.
  void emit(const std::string& event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    if (runtime_) runtime_->emit(event, payload);
  }

 private:
  mutable std::mutex mutex_;
  Runtime* runtime_ = nullptr;
};

}  // namespace zelvo::framework
