/*
 * Builds the shell's command table by registering server, preparation, terminal, notification,
 * app-mode and window commands on one dispatcher. Each handler reads its arguments through Args
 * first, then forwards to the module that owns the behaviour. Managed states are fetched from the
 * ShellApp's registry on every call, and a missing state throws StateNotManaged, which the tests
 * show reaching the caller as the command's error. Async handlers answer through Reply:
 * get_server_url waits until the server start has settled, while notification commands answer from
 * a detached thread.
 */
#include "shell/commands.h"

#include <exception>
#include <thread>

#include "shell/app_exit_state.h"
#include "shell/config.h"
#include "shell/paths.h"
#include "shell/server/adapters.h"
#include "shell/server/local_server.h"
#include "shell/server/server_state.h"
#include "shell/terminal/terminal_service.h"
#include "shell/terminal/terminal_state.h"
#include "shell/update.h"
#include "shell/window.h"

namespace zelvo {
namespace {

using framework::Args;
using framework::CommandContext;
using framework::CommandResult;
using framework::Reply;
using nlohmann::json;

constexpr const char* kTerminalConfigFileName = "terminal-config.json";

// The message names both the parameter and the command; commands_test looks for "state not
// managed" in it.
class StateNotManaged : public std::runtime_error {
 public:
  StateNotManaged(const std::string& parameter, const std::string& command)
      : std::runtime_error("state not managed for field `" + parameter + "` on command `" + command +
                           "`. You must call `.manage()` before using this command") {}
};

// Looking the state up per call, instead of at registration, means a registry lacking T only fails
// the commands that need it, and only when they run.
template <class T>
framework::ManagedState<T>& managed(ShellApp& app, const char* parameter, const CommandContext& context) {
  auto* state = app.states().get<T>();
  if (!state) throw StateNotManaged(parameter, context.command);
  return *state;
}

// The handle may not be attached to a runtime yet; that case becomes an error instead of a null
// dereference.
framework::Runtime& running(const framework::AppHandle& handle) {
  if (!handle.runtime()) throw std::runtime_error("the application is not running");
  return *handle.runtime();
}

// nullopt maps to a success with no value; any string becomes the failure message.
CommandResult from_error(const std::optional<std::string>& error) {
  return error ? CommandResult::failure(*error) : CommandResult::success();
}

// Runs platform work on a worker thread, as the blocking pool does.
void on_worker(Reply reply, std::function<json()> work) {
  // Reply and work are moved into a detached thread, so nothing waits for it; every exception,
  // known or not, is turned into a failure reply with the notification-bridge prefix, so the
  // caller is always answered.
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
  // While the server is still starting, the answer waits for its outcome.
  d.add_async("get_server_url", [&app](const Args&, const CommandContext& context, Reply reply) {
    auto& state = managed<server::ServerState>(app, "state", context);
    server::when_server_start_settled(state, [&state, reply] {
      auto outcome = server::get_server_url(state);
      // The outcome holds either the URL string or a ServerUrlError; the second alternative is
      // taken only when the first is absent.
      if (auto* url = std::get_if<std::string>(&outcome)) return reply(CommandResult::success(*url));
      reply(CommandResult::failure(std::get<server::ServerUrlError>(outcome).message));
    });
  });
  d.add("restart_adapters_sidecar", [&app](const Args&, const CommandContext&) {
    // These states are read with get rather than managed, so a missing state does not raise
    // StateNotManaged here.
    server::restart_adapters_sidecar(app.states().get<server::ServerState>(), app.states().get<server::AdapterState>(),
                                     {});
    return CommandResult::success();
  });
}

void register_preparation_commands(framework::Dispatcher& d, ShellApp& app) {
  // SidecarStates is assembled afresh on each call from the registry; the lambda holding a
  // reference to app is copied into both preparation commands.
  auto sidecar_states = [&app] {
    return SidecarStates{app.states().get<AppExitState>(), app.states().get<server::ServerState>(),
                         app.states().get<server::AdapterState>()};
  };
  d.add("prepare_for_update_install", [sidecar_states](const Args&, const CommandContext&) {
    prepare_for_update_install(sidecar_states());
    return CommandResult::success();
  });
  d.add("prepare_for_app_mode_restart", [sidecar_states](const Args&, const CommandContext&) {
    prepare_for_app_mode_restart(sidecar_states());
    return CommandResult::success();
  });
  d.add("cancel_update_install", [&app](const Args&, const CommandContext&) {
    // commands_test shows this lowers the exit flag, so closing "main" hides it again.
    cancel_update_install(app.states().get<AppExitState>());
    return CommandResult::success();
  });
}

// Resolved on every call, so a changed configuration directory is picked up; a nullopt path is
// passed on for the terminal module to handle.
std::optional<std::filesystem::path> terminal_config_file() { return config_file_path(kTerminalConfigFileName); }

void register_terminal_commands(framework::Dispatcher& d, ShellApp& app, framework::AppHandle& events) {
  d.add("terminal_spawn", [&app, &events](const Args& args, const CommandContext& context) {
    // Arguments are read before the state lookup, so a bad argument is reported first; flowControl
    // defaults to false and scrollback to 0 when absent.
    terminal::TerminalSpawnRequest request{args.u16("cols"), args.u16("rows"), args.optional_text("cwd"),
                                           args.optional_boolean("flowControl").value_or(false),
                                           args.optional_u32("scrollback").value_or(0)};
    auto& state = managed<terminal::TerminalState>(app, "state", context);
    return terminal::terminal_spawn(state, events, terminal_config_file(), request);
  });
  d.add("terminal_write", [&app](const Args& args, const CommandContext& context) {
    // Reading into locals fixes the order of checks: sessionId, then data, then the managed state.
    auto session_id = args.u32("sessionId");
    auto data = args.text("data");
    return terminal::terminal_write(managed<terminal::TerminalState>(app, "state", context), session_id, data);
  });
  d.add("terminal_ack", [&app](const Args& args, const CommandContext& context) {
    auto session_id = args.u32("sessionId");
    auto seq = args.u32("seq");
    return terminal::terminal_ack(managed<terminal::TerminalState>(app, "state", context), session_id, seq);
  });
  d.add("terminal_resize", [&app](const Args& args, const CommandContext& context) {
    auto session_id = args.u32("sessionId");
    auto cols = args.u16("cols");
    auto rows = args.u16("rows");
    return terminal::terminal_resize(managed<terminal::TerminalState>(app, "state", context), session_id, cols, rows);
  });
  d.add("terminal_kill", [&app](const Args& args, const CommandContext& context) {
    auto session_id = args.u32("sessionId");
    return terminal::terminal_kill(managed<terminal::TerminalState>(app, "state", context), session_id);
  });
  d.add("get_terminal_bash_path", [](const Args&, const CommandContext&) {
    return terminal::get_terminal_bash_path(terminal_config_file());
  });
  d.add("set_terminal_bash_path", [](const Args& args, const CommandContext&) {
    auto path = args.optional_text("path");
    return terminal::set_terminal_bash_path(terminal_config_file(), path);
  });
}

void register_notification_commands(framework::Dispatcher& d) {
  // One handler serves both permission queries and always answers kNotificationBridgeUnsupported,
  // which the tests see as "unsupported".
  auto unsupported = [](const Args&, const CommandContext&, Reply reply) {
    on_worker(std::move(reply), [] { return json(kNotificationBridgeUnsupported); });
  };
  d.add_async("macos_notification_permission_state", unsupported);
  d.add_async("macos_request_notification_permission", unsupported);
  d.add_async("macos_send_notification", [](const Args& args, const CommandContext&, Reply reply) {
    // The values are discarded; the reads only validate, so a missing title or a non-text body or
    // target rejects the call, while a present one always answers false.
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
    // AppPaths is rebuilt from the environment on each call rather than cached.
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
  // The window is the one that invoked the command, found by its label; number() rejects a
  // missing, string or null zoomFactor before any window call, and in the tests a factor of 3 ends
  // up as zoom 2.0.
  d.add("set_app_zoom", [&handle](const Args& args, const CommandContext& context) {
    double factor = args.number("zoomFactor");
    framework::Window* window = running(handle).window(context.window_label);
    if (!window) return CommandResult::failure("set app zoom: window not found: " + context.window_label);
    return from_error(set_app_zoom(*window, factor));
  });
}

}  // namespace

// The lambdas keep references to app and handle, so both must outlive the dispatcher.
void register_commands(framework::Dispatcher& dispatcher, ShellApp& app, framework::AppHandle& handle) {
  register_server_commands(dispatcher, app);
  register_preparation_commands(dispatcher, app);
  register_terminal_commands(dispatcher, app, handle);
  register_notification_commands(dispatcher);
  register_app_mode_commands(dispatcher);
  register_window_commands(dispatcher, handle);
}

}  // namespace zelvo
