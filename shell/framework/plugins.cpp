/*
 * Registers the framework's commands on a Dispatcher under plugin:<facility>|<command> names.
 * Handlers capture the AppHandle by reference and look up the Runtime only when called, throwing
 * std::runtime_error when it is absent or a named window is not found; each outcome becomes a
 * CommandResult. Dialogs are registered with add_async and answer through a Reply when the runtime
 * calls back; the rest return their result at once. is_openable_uri limits which links shell|open
 * hands to the desktop.
 */
#include "shell/framework/plugins.h"

#include <algorithm>
#include <cctype>

namespace zelvo::framework {
namespace {

using nlohmann::json;

// Size{800, 600} becomes {"width": 800, "height": 600}; a monitor nests these under position and
// size, with scaleFactor beside them.
json size_json(const Size& size) { return {{"width", size.width}, {"height", size.height}}; }
json point_json(const Point& point) { return {{"x", point.x}, {"y", point.y}}; }
json monitor_json(const Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", point_json(monitor.position)},
          {"size", size_json(monitor.size)},
          {"scaleFactor", monitor.scale_factor}};
}

// Every handler that needs the runtime goes through here, so a command arriving while none is
// running fails with this message.
Runtime& running(const AppHandle& app) {
  if (!app.runtime()) throw std::runtime_error("the application is not running");
  return *app.runtime();
}

// The window a window command addresses: "label" when given, else the caller's.
Window& target_window(const AppHandle& app, const Args& args, const CommandContext& context) {
  // A label argument wins over the caller's window, e.g. label settings sent from the window main
  // targets settings.
  std::string label = args.optional_text("label").value_or(context.window_label);
  Window* window = running(app).window(label);
  if (!window) throw std::runtime_error("window not found: " + label);
  return *window;
}

CommandResult from_status(bool ok, const std::string& error) {
  return ok ? CommandResult::success() : CommandResult::failure(error);
}

// The error text is used only when the query gave no value.
template <class T>
CommandResult from_query(const std::optional<T>& value, const std::string& error) {
  if (!value) return CommandResult::failure(error);
  return CommandResult::success(*value);
}

void register_app(Dispatcher& d, const AppIdentity& identity) {
  // Each value is copied into its handler at registration, so later changes to the identity are
  // not seen; bundle_type always answers null.
  auto constant = [&d](const char* command, json value) {
    d.add(plugin_command("app", command), [value](const Args&, const CommandContext&) { return CommandResult::success(value); });
  };
  constant("version", identity.version);
  constant("name", identity.product_name);
  constant("identifier", identity.identifier);
  constant("framework_version", kFrameworkVersion);
  constant("bundle_type", nullptr);
}

void register_event(Dispatcher& d, const AppHandle& app) {
  d.add(plugin_command("event", "emit"), [&app](const Args& args, const CommandContext&) {
    std::string event = args.text("event");
    running(app).emit(event, args.raw("payload"));
    return CommandResult::success();
  });
  d.add(plugin_command("event", "emit_to"), [&app](const Args& args, const CommandContext&) {
    std::string event = args.text("event");
    // Every window hears page events; the target only narrows who should care.
    running(app).emit(event, args.raw("payload"));
    return CommandResult::success();
  });
  // Listening happens in the page itself; these exist so that callers of the
  // standard names get an answer.
  for (const char* command : {"listen", "unlisten"}) {
    d.add(plugin_command("event", command), [](const Args&, const CommandContext&) { return CommandResult::success(); });
  }
}

void register_window(Dispatcher& d, const AppHandle& app) {
  using Action = bool (Window::*)(std::string*);
  // Each window method reports through its bool and fills the error string on failure.
  auto action = [&](const char* command, Action method) {
    d.add(plugin_command("window", command), [&app, method](const Args& args, const CommandContext& context) {
      Window& window = target_window(app, args, context);
      std::string error;
      bool ok = (window.*method)(&error);
      return from_status(ok, error);
    });
  };
  action("close", &Window::close);
  action("minimize", &Window::minimize);

  auto toggle_maximize = [&app](const Args& args, const CommandContext& context) {
    Window& window = target_window(app, args, context);
    std::string error;
    // An unknown maximized state counts as not maximized, so the toggle maximizes; both command
    // names share this handler.
    bool ok = window.is_maximized().value_or(false) ? window.unmaximize(&error) : window.maximize(&error);
    return from_status(ok, error);
  };
  d.add(plugin_command("window", "toggle_maximize"), toggle_maximize);
  d.add(plugin_command("window", "internal_toggle_maximize"), toggle_maximize);

  using Flag = std::optional<bool> (Window::*)(std::string*) const;
  auto flag = [&](const char* command, Flag method) {
    d.add(plugin_command("window", command), [&app, method](const Args& args, const CommandContext& context) {
      std::string error;
      // A query with no value fails with the error the window wrote.
      return from_query((target_window(app, args, context).*method)(&error), error);
    });
  };
  flag("is_visible", &Window::is_visible);
  flag("is_maximized", &Window::is_maximized);
  flag("is_minimized", &Window::is_minimized);
  flag("is_focused", &Window::is_focused);

  d.add(plugin_command("window", "request_user_attention"), [&app](const Args& args, const CommandContext& context) {
    // Any attention type asks for attention; null clears the request.
    bool wanted = !args.raw("value").is_null();
    std::string error;
    bool ok = target_window(app, args, context).request_attention(wanted, &error);
    return from_status(ok, error);
  });
  d.add(plugin_command("window", "outer_position"), [&app](const Args& args, const CommandContext& context) {
    std::string error;
    auto position = target_window(app, args, context).outer_position(&error);
    return position ? CommandResult::success(point_json(*position)) : CommandResult::failure(error);
  });
  auto size_query = [&](const char* command, std::optional<Size> (Window::*method)(std::string*) const) {
    d.add(plugin_command("window", command), [&app, method](const Args& args, const CommandContext& context) {
      std::string error;
      auto size = (target_window(app, args, context).*method)(&error);
      return size ? CommandResult::success(size_json(*size)) : CommandResult::failure(error);
    });
  };
  size_query("outer_size", &Window::outer_size);
  size_query("inner_size", &Window::inner_size);
  d.add(plugin_command("window", "scale_factor"), [&app](const Args& args, const CommandContext& context) {
    // Once the window is found, scale_factor and title cannot fail.
    return CommandResult::success(target_window(app, args, context).scale_factor());
  });
  d.add(plugin_command("window", "title"), [&app](const Args& args, const CommandContext& context) {
    return CommandResult::success(target_window(app, args, context).title());
  });
  d.add(plugin_command("window", "get_all_windows"), [&app](const Args&, const CommandContext&) {
    json labels = json::array();
    // Labels come in the order the runtime lists its windows.
    for (Window* window : running(app).windows()) labels.push_back(window->label());
    return CommandResult::success(labels);
  });
  d.add(plugin_command("window", "available_monitors"), [&app](const Args&, const CommandContext&) {
    json list = json::array();
    // A runtime that cannot list monitors gives an empty list rather than a failure.
    for (const Monitor& monitor : running(app).monitors().value_or(std::vector<Monitor>{})) {
      list.push_back(monitor_json(monitor));
    }
    return CommandResult::success(list);
  });
  d.add(plugin_command("window", "primary_monitor"), [&app](const Args&, const CommandContext&) {
    auto monitors = running(app).monitors();
    // With no monitors the answer is a success with no value; otherwise the first monitor listed
    // is returned.
    if (!monitors || monitors->empty()) return CommandResult::success();
    return CommandResult::success(monitor_json(monitors->front()));
  });
}

void register_dialog(Dispatcher& d, const AppHandle& app) {
  // Builds one handler per mode; for save, directory and multiple are forced off whatever the page
  // sends.
  auto file_dialog = [&app](bool save) {
    return [&app, save](const Args& args, const CommandContext& context, Reply reply) {
      FileDialogOptions options;
      options.save = save;
      options.title = args.optional_text("title").value_or("");
      options.default_path = args.optional_text("defaultPath").value_or("");
      options.directory = !save && args.optional_boolean("directory").value_or(false);
      options.multiple = !save && args.optional_boolean("multiple").value_or(false);
      const json& filters = args.raw("filters");
      // Bad filter input is tolerated: a non-array is ignored, non-object entries are skipped,
      // non-string extensions dropped and a missing name becomes empty, e.g. [{name Images,
      // extensions [png, 3]}, x] yields one filter Images with png.
      if (filters.is_array()) {
        for (const json& filter : filters) {
          if (!filter.is_object()) continue;
          std::vector<std::string> extensions;
          for (const json& extension : filter.value("extensions", json::array())) {
            if (extension.is_string()) extensions.push_back(extension.get<std::string>());
          }
          options.filters.emplace_back(filter.value("name", std::string()), std::move(extensions));
        }
      }
      // Read before options is moved into the call.
      bool multiple = options.multiple;
      running(app).file_dialog(context.window_label, std::move(options),
                               [reply, multiple](std::vector<std::string> paths) {
                                 // No paths answers a success with no value; multiple mode answers
                                 // the whole array, otherwise the first path alone.
                                 if (paths.empty()) return reply(CommandResult::success());
                                 if (multiple) return reply(CommandResult::success(paths));
                                 reply(CommandResult::success(paths.front()));
                               });
    };
  };
  d.add_async(plugin_command("dialog", "open"), file_dialog(false));
  d.add_async(plugin_command("dialog", "save"), file_dialog(true));
  d.add_async(plugin_command("dialog", "message"), [&app](const Args& args, const CommandContext& context, Reply reply) {
    // message is required; title defaults to empty and kind to info.
    MessageDialogOptions options{args.optional_text("title").value_or(""), args.text("message"),
                                 args.optional_text("kind").value_or("info")};
    // The reply carries no value, only that the dialog finished.
    running(app).message_dialog(context.window_label, std::move(options), [reply] { reply(CommandResult::success()); });
  });
}

void register_notification(Dispatcher& d, const AppHandle& app) {
  // Desktop notifications need no permission on this platform.
  d.add(plugin_command("notification", "is_permission_granted"),
        [](const Args&, const CommandContext&) { return CommandResult::success(true); });
  // All three answer granted without asking anything.
  for (const char* command : {"request_permission", "permission_state", "check_permissions"}) {
    d.add(plugin_command("notification", command),
          [](const Args&, const CommandContext&) { return CommandResult::success("granted"); });
  }
  auto show = [&app](const Args& args, const CommandContext& context) {
    std::string title = args.text("title");
    std::string body = args.optional_text("body").value_or("");
    // A click hands the page back what it attached, so it can route to the right view.
    nlohmann::json clicked = nlohmann::json::object();
    // Only keys the page sent with a non-null value are kept, e.g. id 7 and no extra give {"id":
    // 7}.
    for (const char* key : {"id", "extra", "target"}) {
      if (!args.raw(key).is_null()) clicked[key] = args.raw(key);
    }
    std::string error;
    bool shown = running(app).notify(
        title, body,
        [&app, clicked, label = context.window_label] {
          // The click may arrive when no runtime is running, so the runtime is looked up again
          // here; the label is a copy taken when the notification was shown.
          Runtime* runtime = app.runtime();
          if (!runtime) return;
          // A click on a notification means "take me there": bring back the
          // window it came from, then tell the page which one it was.
          if (Window* window = runtime->window(label)) {
            window->show();
            window->unminimize();
            window->set_focus();
          }
          // The window is raised first, then the event carries what the notification was shown
          // with.
          runtime->emit("notification://action-performed", clicked);
        },
        &error);
    // A failed show prefixes the runtime's error text with show notification.
    return shown ? CommandResult::success() : CommandResult::failure("show notification: " + error);
  };
  // notify and show are the same command.
  d.add(plugin_command("notification", "notify"), show);
  d.add(plugin_command("notification", "show"), show);
}

void register_process(Dispatcher& d, const AppHandle& app) {
  d.add(plugin_command("process", "exit"), [&app](const Args& args, const CommandContext&) {
    // A null code means 0; otherwise it must read as a 32-bit integer.
    int code = args.raw("code").is_null() ? 0 : args.i32("code");
    running(app).request_exit(code);
    return CommandResult::success();
  });
  d.add(plugin_command("process", "restart"), [&app](const Args&, const CommandContext&) {
    running(app).request_restart();
    return CommandResult::success();
  });
}

void register_shell_open(Dispatcher& d, const AppHandle& app) {
  d.add(plugin_command("shell", "open"), [&app](const Args& args, const CommandContext&) {
    std::string uri = args.text("path");
    // The link is checked before the runtime is needed, so a refused link fails the same way
    // whether or not the application is running.
    if (!is_openable_uri(uri)) return CommandResult::failure("open: only http, https and mailto links can be opened");
    std::string error;
    bool opened = running(app).open_uri(uri, &error);
    return opened ? CommandResult::success() : CommandResult::failure("open: " + error);
  });
}

}  // namespace

bool is_openable_uri(const std::string& uri) {
  std::string lower(uri.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool has_control = std::any_of(uri.begin(), uri.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  return !has_control && (lower.starts_with("http://") || lower.starts_with("https://") || lower.starts_with("mailto:"));
}

void register_plugins(Dispatcher& dispatcher, const AppHandle& app, const AppIdentity& identity) {
  register_app(dispatcher, identity);
  register_event(dispatcher, app);
  register_window(dispatcher, app);
  register_dialog(dispatcher, app);
  register_notification(dispatcher, app);
  register_process(dispatcher, app);
  register_shell_open(dispatcher, app);
}

}  // namespace zelvo::framework
