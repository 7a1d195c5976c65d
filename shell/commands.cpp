#include "shell/commands.h"

#include <exception>
#include <thread>

#include "shell/app_exit_state.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "shell/server/local_server.h"
#include "shell/server/server_state.h"
#include "shell/terminal/terminal_state.h"
#include "shell/window.h"

namespace zelvo {
namespace {

using framework::Args;
using framework::CommandContext;
using framework::CommandResult;
using framework::Reply;
using nlohmann::json;

class StateNotManaged : public std::runtime_error {
 public:
  StateNotManaged(const std::string& parameter, const std::string& command)
      : std::runtime_error("state not managed for field `" + parameter + "` on command `" + command +
                           "`. You must call `.manage()` before using this command") {}
};

template <class T>
framework::ManagedState<T>& managed(ShellApp& app, const char* parameter, const CommandContext& context) {
  auto* state = app.states().get<T>();
  if (!state) throw StateNotManaged(parameter, context.command);
  return *state;
}

framework::Runtime& running(const framework::AppHandle& handle) {
  if (!handle.runtime()) throw std::runtime_error("the application is not running");
  return *handle.runtime();
}

CommandResult from_error(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

// A command whose owning module is not part of this build yet.
CommandResult unavailable(const CommandContext& context) {
  return CommandResult::failure(context.command + " is not available in this build");
}

// Runs platform work on a worker thread, as the blocking pool does.
void on_worker(Reply reply, std::function<json()> work) {
  std::thread([reply = std::move(reply), work = std::move(work)] {
    try {
      reply(CommandResult::success(work()));
    } catch (const std::exception& error) {
      reply(CommandResult::failure(std::string("notification bridge worker failed: ") + error.what()));
    } catch (...) {
      reply(CommandResult::failure("notification bridge worker failed: unknown error"));
    }
  }).detach();
}

void register_server_commands(framework::Dispatcher& d, ShellApp& app) {
  d.add("get_server_url", [&app](const Args&, const CommandContext& context) {
    auto outcome = server::get_server_url(managed<server::ServerState>(app, "state", context));
    if (auto* url = std::get_if<std::string>(&outcome)) return CommandResult::success(*url);
    return CommandResult::failure(std::get<server::ServerUrlError>(outcome).message);
  });
  d.add("restart_adapters_sidecar", [](const Args&, const CommandContext& context) { return unavailable(context); });
}

void register_preparation_commands(framework::Dispatcher& d) {
  for (const char* name : {"prepare_for_update_install", "prepare_for_app_mode_restart", "cancel_update_install"}) {
    d.add(name, [](const Args&, const CommandContext& context) { return unavailable(context); });
  }
}

void register_terminal_commands(framework::Dispatcher& d, ShellApp& app) {
  d.add("terminal_spawn", [&app](const Args& args, const CommandContext& context) {
    [[maybe_unused]] auto cols = args.u16("cols");
    [[maybe_unused]] auto rows = args.u16("rows");
    [[maybe_unused]] auto cwd = args.optional_text("cwd");
    managed<terminal::TerminalState>(app, "state", context);
    return unavailable(context);
  });
  d.add("terminal_write", [&app](const Args& args, const CommandContext& context) {
    [[maybe_unused]] auto session_id = args.u32("sessionId");
    [[maybe_unused]] auto data = args.text("data");
    managed<terminal::TerminalState>(app, "state", context);
    return unavailable(context);
  });
  d.add("terminal_resize", [&app](const Args& args, const CommandContext& context) {
    [[maybe_unused]] auto session_id = args.u32("sessionId");
    [[maybe_unused]] auto cols = args.u16("cols");
    [[maybe_unused]] auto rows = args.u16("rows");
    managed<terminal::TerminalState>(app, "state", context);
    return unavailable(context);
  });
  d.add("terminal_kill", [&app](const Args& args, const CommandContext& context) {
    [[maybe_unused]] auto session_id = args.u32("sessionId");
    managed<terminal::TerminalState>(app, "state", context);
    return unavailable(context);
  });
  d.add("get_terminal_bash_path", [](const Args&, const CommandContext& context) { return unavailable(context); });
  d.add("set_terminal_bash_path", [](const Args& args, const CommandContext& context) {
    [[maybe_unused]] auto path = args.optional_text("path");
    return unavailable(context);
  });
}

void register_notification_commands(framework::Dispatcher& d) {
  auto unsupported = [](const Args&, const CommandContext&, Reply reply) {
    on_worker(std::move(reply), [] { return json(kNotificationBridgeUnsupported); });
  };
  d.add_async("macos_notification_permission_state", unsupported);
  d.add_async("macos_request_notification_permission", unsupported);
  d.add_async("macos_send_notification", [](const Args& args, const CommandContext&, Reply reply) {
    args.text("title");
    args.optional_text("body");
    args.optional_text("target");
    on_worker(std::move(reply), [] { return json(false); });
  });
  d.add("open_windows_notification_settings",
        [](const Args&, const CommandContext&) { return from_error(open_notification_settings()); });
}

void register_app_mode_commands(framework::Dispatcher& d) {
  d.add("get_app_mode", [](const Args&, const CommandContext&) {
    return CommandResult::success(get_app_mode(AppPaths::from_environment()));
  });
  d.add("set_app_mode", [](const Args& args, const CommandContext&) {
    std::string mode = args.text("mode");
    auto portable_dir = args.optional_text("portableDir");
    return from_error(set_app_mode(AppPaths::from_environment(), mode, portable_dir));
  });
  d.add("detect_portable_dir", [](const Args&, const CommandContext&) {
    return CommandResult::success(detect_portable_dir(AppPaths::from_environment()));
  });
}

void register_window_commands(framework::Dispatcher& d, const framework::AppHandle& handle) {
  d.add("set_app_zoom", [&handle](const Args& args, const CommandContext& context) {
    double factor = args.number("zoomFactor");
    framework::Window* window = running(handle).window(context.window_label);
    if (!window) return CommandResult::failure("set app zoom: window not found: " + context.window_label);
    return from_error(set_app_zoom(*window, factor));
  });
}

}  // namespace

void register_commands(framework::Dispatcher& dispatcher, ShellApp& app, const framework::AppHandle& handle) {
  register_server_commands(dispatcher, app);
  register_preparation_commands(dispatcher);
  register_terminal_commands(dispatcher, app);
  register_notification_commands(dispatcher);
  register_app_mode_commands(dispatcher);
  register_window_commands(dispatcher, handle);
}

}  // namespace zelvo
