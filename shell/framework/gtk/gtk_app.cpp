/*
 * Runs the application on GTK. run_application first hands its arguments to an already running
 * instance or listens for later ones, then initialises GTK, routes SIGTERM and SIGINT to
 * request_exit, and starts a GtkRuntime that builds a web view and a GtkAppWindow for each
 * configured window before the setup hook runs. Work from other threads reaches the main loop
 * through idle and timeout sources, and exit requests pass through the run-event hook, which can
 * veto them. After gtk_main returns, the runtime sends the Exit event, tears down the windows and
 * the web host, and relaunches the program when a restart was requested.
 */
#include "shell/framework/gtk/gtk_app.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>

#include "common/desktop_log.h"
#include "shell/framework/gtk/gtk_tray.h"
#include "shell/framework/gtk/gtk_window.h"
#include "shell/framework/gtk/page_guard.h"
#include "shell/framework/gtk/webview.h"
#include "shell/framework/single_instance.h"

extern char** environ;

namespace zelvo::framework::gtk {
namespace {

// Shared by idle and timeout sources: it runs the function once, and G_SOURCE_REMOVE makes GLib
// drop the source and call delete_function on the heap copy.
gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_function(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Runs a function on the main loop; safe from any thread.
void post_to_main(std::function<void()> fn) {
  // The function is heap-allocated because GLib carries only a pointer; delete_function is the
  // destroy notify that frees it.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), delete_function);
}

std::string current_directory() {
  // A path longer than the buffer makes getcwd fail, which gives an empty directory.
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

class GtkRuntime : public Runtime {
 public:
  GtkRuntime(const AppContextConfig& config, const AppHooks& hooks, const GtkOptions& options)
      : config_(config), hooks_(hooks), options_(options) {}

  bool start(std::string* error) {
    // Icon load errors are ignored, since no GError is requested.
    if (!config_.icon_path.empty()) gtk_window_set_default_icon_from_file(config_.icon_path.c_str(), nullptr);
    web_ = std::make_unique<WebHost>(config_, options_.data_dir, options_.automation);
    // Windows exist before the setup hook runs, so setup can look them up by label.
    for (const WindowConfig& window_config : config_.windows) create_window(window_config);
    // Without a setup hook, start always succeeds.
    if (!hooks_.setup) return true;
    return hooks_.setup(*this, error);
  }

  int exit_code() const { return exit_code_; }
  bool restart_requested() const { return restart_; }

  // The loop has ended: the last chance for exit work, then everything goes.
  void finish() {
    // Exit carries exit_code_; the loop has already ended, so a prevent set by the hook has no
    // effect.
    RunEvent event{RunEventKind::Exit, {}, false, exit_code_};
    if (hooks_.on_run_event) hooks_.on_run_event(*this, event);
    windows_.clear();
    web_.reset();
  }

  // --- Runtime ---------------------------------------------------------------
  Window* window(const std::string& label) override {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

  std::vector<Window*> windows() override {
    std::vector<Window*> list;
    for (auto& [label, window] : windows_) list.push_back(window.get());
    return list;
  }

  std::optional<std::vector<Monitor>> monitors() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    // The primary monitor is inserted at the front of the list; the others keep GDK order.
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    std::vector<Monitor> list;
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle geometry;
      gdk_monitor_get_geometry(monitor, &geometry);
      GdkRectangle workarea;
      gdk_monitor_get_workarea(monitor, &workarea);
      // GDK geometry is in application pixels, and multiplying by the integer scale gives device
      // pixels; for example, a 1920x1080 area at scale 2 becomes 3840x2160.
      int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      Monitor entry{model ? model : "",
                    {geometry.x * scale, geometry.y * scale},
                    {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)},
                    static_cast<double>(scale),
                    {workarea.x * scale, workarea.y * scale},
                    {static_cast<std::uint32_t>(std::max(0, workarea.width) * scale),
                     static_cast<std::uint32_t>(std::max(0, workarea.height) * scale)}};
      if (monitor == primary) {
        list.insert(list.begin(), std::move(entry));
      } else {
        list.push_back(std::move(entry));
      }
    }
    return list;
  }

  void request_exit(int code) override {
    // Posted to the main loop so any thread may call it; once an exit has been accepted, quitting_
    // makes later requests do nothing.
    post_to_main([this, code] {
      if (quitting_) return;
      RunEvent event{RunEventKind::ExitRequested, {}, false, code};
      if (hooks_.on_run_event) hooks_.on_run_event(*this, event);
      // A hook that sets prevent cancels only this request, and a later request asks the hook
      // again.
      if (event.prevent) return;
      quitting_ = true;
      exit_code_ = code;
      gtk_main_quit();
    });
  }

  void request_restart() override {
    // The flag is set before the exit request and is never cleared, so a relaunch follows
    // whichever exit is finally accepted.
    restart_ = true;
    request_exit(0);
  }

  void post(std::function<void()> fn) override { post_to_main(std::move(fn)); }

  void post_after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    // The delay is converted to guint milliseconds, and the function runs once on the main loop.
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), run_once,
                       new std::function<void()>(std::move(fn)), delete_function);
  }

  std::unique_ptr<Tray> create_tray(TrayConfig tray_config, std::string* error) override {
    return create_status_notifier_tray(std::move(tray_config), error);
  }

  bool notify(const std::string& title, const std::string& body, std::function<void()> on_click,
              std::string* error) override {
    // libnotify is initialised on first use with the product name, and run_application
    // uninitialises it after the loop.
    if (!notify_is_initted() && !notify_init(config_.identity.product_name.c_str())) {
      if (error) *error = "the notification service is unavailable";
      return false;
    }
    NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    if (on_click) {
      // The "default" action is what a click on the notification's body triggers.
      auto* callback = new std::function<void()>(std::move(on_click));
      notify_notification_add_action(
          notification, "default", "Open",
          [](NotifyNotification*, char*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }, callback,
          [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
      // Actions only fire while the notification object lives: keep it until the server closes it.
      g_object_ref(notification);
      // The closed handler drops the extra reference that is taken only for clickable
      // notifications.
      g_signal_connect(notification, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }),
                       nullptr);
    }
    GError* failure = nullptr;
    gboolean shown = notify_notification_show(notification, &failure);
    // Drops the creation reference; a clickable notification lives on through the extra reference
    // until the server closes it.
    g_object_unref(notification);
    if (!shown) {
      // The GError message is copied into error before the GError is freed.
      if (error) *error = failure ? failure->message : "unknown error";
      if (failure) g_error_free(failure);
      return false;
    }
    return true;
  }

  void file_dialog(const std::string& window_label, FileDialogOptions options,
                   std::function<void(std::vector<std::string>)> done) override {
    // An unknown label or a window that is not a GtkAppWindow gives no parent, so the dialog opens
    // without a parent window.
    auto* parent = dynamic_cast<GtkAppWindow*>(window(window_label));
    // save takes precedence over directory, and directory over open.
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), parent ? parent->gtk_window() : nullptr, action, nullptr, nullptr);
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, options.multiple);
    if (options.save) gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
    if (!options.default_path.empty()) {
      // An existing directory sets the starting folder; for a save, a file path is split into a
      // folder and a proposed name; otherwise the file is preselected.
      if (g_file_test(options.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(files, options.default_path.c_str());
      } else if (options.save) {
        char* dir = g_path_get_dirname(options.default_path.c_str());
        char* name = g_path_get_basename(options.default_path.c_str());
        if (g_file_test(dir, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(files, dir);
        gtk_file_chooser_set_current_name(files, name);
        g_free(dir);
        g_free(name);
      } else {
        gtk_file_chooser_set_filename(files, options.default_path.c_str());
      }
    }
    for (const auto& [name, extensions] : options.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, name.c_str());
      // Each extension becomes a glob pattern, so "png" becomes "*.png".
      for (const auto& extension : extensions) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
      gtk_file_chooser_add_filter(files, filter);
    }
    auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
    // The response handler owns both the callback and the dialog: it runs done with the chosen
    // paths, or with an empty list for any response other than accept, then frees the callback and
    // drops the dialog reference.
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                       auto* finish = static_cast<std::function<void(std::vector<std::string>)>*>(data);
                       std::vector<std::string> paths;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                         for (GSList* it = names; it; it = it->next) {
                           // Each path is copied into a std::string before its GLib string is
                           // freed.
                           paths.emplace_back(static_cast<char*>(it->data));
                           g_free(it->data);
                         }
                         g_slist_free(names);
                       }
                       (*finish)(std::move(paths));
                       delete finish;
                       g_object_unref(dialog);
                     }),
                     callback);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  void message_dialog(const std::string& window_label, MessageDialogOptions options, std::function<void()> done) override {
    auto* parent = dynamic_cast<GtkAppWindow*>(window(window_label));
    // Any kind other than "error" or "warning" falls back to an info dialog.
    GtkMessageType type = options.kind == "error"     ? GTK_MESSAGE_ERROR
                          : options.kind == "warning" ? GTK_MESSAGE_WARNING
                                                      : GTK_MESSAGE_INFO;
    // The message goes through "%s", so its text is never read as a format string.
    GtkWidget* dialog = gtk_message_dialog_new(parent ? parent->gtk_window() : nullptr, GTK_DIALOG_MODAL, type,
                                               GTK_BUTTONS_OK, "%s", options.message.c_str());
    if (!options.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    auto* callback = new std::function<void()>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint, gpointer data) {
                       auto* finish = static_cast<std::function<void()>*>(data);
                       (*finish)();
                       delete finish;
                       // The dialog is destroyed only after done has run.
                       gtk_widget_destroy(GTK_WIDGET(self));
                     }),
                     callback);
    gtk_widget_show(dialog);
  }

  bool open_uri(const std::string& uri, std::string* error) override { return launch_default_for_uri(uri, error); }

  void emit(const std::string& event, const nlohmann::json& payload) override {
    // event and payload are copied into the posted closure, because emit may be called from
    // another thread and the caller's objects need not outlive the post.
    post_to_main([this, event, payload] {
      // finish resets web_, so an emit that runs after that finds no host and does nothing.
      if (!web_) return;
      for (auto& [label, window] : windows_) web_->emit(window->view(), event, payload);
    });
  }

 private:
  void create_window(const WindowConfig& window_config) {
    const std::string label = window_config.label;
    WebKitWebView* view = web_->create_view(
        [this, label](WebKitWebView*, const std::string& cmd, const nlohmann::json& args, Reply reply) {
          // With no dispatcher, every command answers "not found".
          if (!hooks_.dispatcher) return reply(CommandResult::failure("command " + cmd + " not found"));
          hooks_.dispatcher->dispatch(cmd, args, label, std::move(reply));
        });
    GtkAppWindow::Callbacks callbacks;
    callbacks.configured = [this](GtkAppWindow& window, bool moved, bool resized) {
      if (!hooks_.on_run_event) return;
      // One configure can report both changes, which produces a moved event followed by a resized
      // event.
      if (moved) {
        RunEvent event{RunEventKind::WindowMoved, window.label()};
        hooks_.on_run_event(*this, event);
      }
      if (resized) {
        RunEvent event{RunEventKind::WindowResized, window.label()};
        hooks_.on_run_event(*this, event);
      }
    };
    callbacks.close_requested = [this](GtkAppWindow& window) {
      RunEvent event{RunEventKind::WindowCloseRequested, window.label()};
      if (hooks_.on_run_event) hooks_.on_run_event(*this, event);
      // Returns the hook's prevent flag to the GtkAppWindow.
      return event.prevent;
    };
    callbacks.destroyed = [this](GtkAppWindow& window) {
      std::string closed = window.label();
      // Leave the object alive until the current signal emission is over.
      post_to_main([this, closed] {
        windows_.erase(closed);
        // Closing the last window requests exit code 0.
        if (windows_.empty()) request_exit(0);
      });
    };
    // Only the first view created is handed to automation.
    if (options_.automation && !web_automation_view_set_) {
      web_->set_automation_view(view);
      web_automation_view_set_ = true;
    }
    // The load starts before the window is shown (and before the setup hook
    // runs), so the web process is already working when the window maps.
    web_->load_entry(view, window_config.entry_path);
    // The window is stored under its label; a duplicate label replaces the earlier entry.
    windows_[label] = std::make_unique<GtkAppWindow>(window_config, view, std::move(callbacks));
  }

  // These are references, so the config, hooks and options must outlive the runtime, as they do in
  // run_application.
  const AppContextConfig& config_;
  const AppHooks& hooks_;
  const GtkOptions& options_;
  std::unique_ptr<WebHost> web_;
  std::map<std::string, std::unique_ptr<GtkAppWindow>> windows_;
  bool web_automation_view_set_ = false;
  bool quitting_ = false;
  bool restart_ = false;
  int exit_code_ = 0;
};

std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> raw;
  // The const_cast fits the char* arrays exec-style calls take; the pointers stay valid only while
  // texts lives unchanged.
  for (const auto& text : texts) raw.push_back(const_cast<char*>(text.c_str()));
  raw.push_back(nullptr);
  return raw;
}

// Starts the same program afresh with the same arguments.
void relaunch(const std::vector<std::string>& argv, const std::optional<std::vector<std::string>>& environment) {
  std::vector<char*> raw = null_terminated(argv);
  std::vector<char*> raw_environment;
  if (environment) raw_environment = null_terminated(*environment);
  // Without an explicit environment, the child inherits this process's environ.
  char** envp = environment ? raw_environment.data() : environ;
  pid_t pid = 0;
  // Spawns the running binary through /proc/self/exe without waiting for it; raw.size() < 2 means
  // argv was empty, and then nothing is spawned.
  if (raw.size() < 2 || ::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, raw.data(), envp) != 0) {
    log_line("failed to relaunch the application");
  }
}

}  // namespace

int run_application(const AppContextConfig& config, const AppHooks& hooks, AppHandle& handle, const GtkOptions& options) {
  GtkRuntime runtime(config, hooks, options);

  std::unique_ptr<SingleInstance> instance;
  // Only when a socket path is given: a successful hand-over to a running instance ends this
  // process with 0 before GTK starts.
  if (options.instance_socket) {
    instance = std::make_unique<SingleInstance>(*options.instance_socket);
    Handover handover{options.argv, current_directory()};
    if (instance->hand_over(handover)) return 0;
    std::string error;
    bool listening = instance->listen(
        [&runtime, &hooks](const Handover& received) {
          // The received handover is copied into a closure, and the hook runs on the main loop.
          runtime.post([&runtime, &hooks, received] {
            if (hooks.on_second_instance) hooks.on_second_instance(runtime, received.args, received.cwd);
          });
        },
        &error);
    // A listener that fails to start is logged, and the application still starts.
    if (!listening) log_line("single-instance listener unavailable: " + error);
  }

  // GTK gets a fixed one-element argv, so the application's own arguments are never parsed by GTK.
  int gtk_argc = 1;
  char program[] = "zelvo-agent";
  char* gtk_argv_storage[] = {program, nullptr};
  char** gtk_argv = gtk_argv_storage;
  if (!gtk_init_check(&gtk_argc, &gtk_argv)) {
    log_line("cannot open a display");
    return 1;
  }
  g_set_application_name(config.identity.product_name.c_str());

  // SIGTERM and SIGINT take the normal exit path.
  auto on_signal = +[](gpointer data) -> gboolean {
    static_cast<GtkRuntime*>(data)->request_exit(0);
    // G_SOURCE_CONTINUE keeps the handler installed for later signals; request_exit ignores
    // repeats once quitting_ is set.
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, on_signal, &runtime);
  g_unix_signal_add(SIGINT, on_signal, &runtime);

  // Attached before start so the setup hook can reach the runtime through the handle, and detached
  // on every return path that follows.
  handle.attach(&runtime);
  std::string error;
  if (!runtime.start(&error)) {
    log_line("error while running the application: could not build the application: " + error);
    handle.attach(nullptr);
    return 1;
  }
  gtk_main();
  // finish runs the Exit hook before the windows and the web host are destroyed.
  runtime.finish();
  handle.attach(nullptr);
  instance.reset();  // frees the socket for a relaunched instance
  if (notify_is_initted()) notify_uninit();
  // The relaunch happens after the socket and libnotify are released, so the new process can
  // become the first instance.
  if (runtime.restart_requested()) relaunch(options.argv, options.relaunch_environment);
  return runtime.exit_code();
}

}  // namespace zelvo::framework::gtk
