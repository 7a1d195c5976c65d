// zelvo-agent: resolves the configuration directory, places the webview
// profile, then assembles the application and runs it until it exits.

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/agent_home.h"
#include "common/desktop_log.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"
#include "shell/framework/gtk/gtk_app.h"
#include "shell/framework/plugins.h"
#include "shell/framework/single_instance.h"
#include "shell/framework/state_registry.h"
#include "shell/paths.h"
#include "shell/platform/directories.h"
#include "shell/sidecar_commands.h"

namespace {

[[noreturn]] void fatal(const std::string& message) {
  zelvo::log_line(message);
  std::exit(1);
}

// The static configuration and embedded assets are built on a thread with an
// 8 MiB stack, as deep JSON and asset tables may need it.
zelvo::framework::AppContextConfig build_context_on_large_stack() {
  struct Job {
    std::optional<zelvo::framework::AppContextConfig> config;
    std::string failure;
  } job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8u * 1024u * 1024u);
  pthread_t thread;
  int created = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->config = zelvo::build_app_context_config();
        } catch (const std::exception& error) {
          work->failure = error.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (created != 0) fatal("unable to create thread with 8MiB stack");
  pthread_join(thread, nullptr);
  if (!job.config) fatal("failed to build the application context: " + job.failure);
  return std::move(*job.config);
}

}  // namespace

int main(int argc, char** argv) {
  // Before the start-up steps below add their variables: a restart after an
  // app-mode change must resolve the configuration directory afresh.
  std::vector<std::string> launch_environment = zelvo::capture_launch_environment();
  zelvo::apply_startup_resolution();
  // Resolved like the agent server's home (the step above may have named a portable folder).
  zelvo::keep_log_in(zelvo::agent_home() / "diagnostics");
  zelvo::log_line("starting, process " + std::to_string(::getpid()));
  zelvo::setup_webview_data_folder();

  std::vector<std::string> args(argv, argv + argc);
  zelvo::framework::gtk::GtkOptions options;
  options.argv = args;
  for (const auto& arg : args) {
    if (arg == "--automation") options.automation = true;
  }
  if (const char* data = std::getenv(zelvo::kWebviewDataVariable); data && *data) options.data_dir = data;
  options.relaunch_environment = std::move(launch_environment);
  options.instance_socket =
      zelvo::framework::SingleInstance::socket_path(zelvo::platform::runtime_dir(), zelvo::platform::kAppIdentifier);

  const std::string app_icon = zelvo::locate_app_icon(zelvo::platform::executable_dir());
  zelvo::framework::StateRegistry states;
  zelvo::ShellApp::register_states(states);
  zelvo::ShellApp app(states, zelvo::SidecarHooks::real(), app_icon);

  zelvo::framework::AppContextConfig context = build_context_on_large_stack();
  context.icon_path = app_icon;
  zelvo::framework::AppHandle handle;
  zelvo::framework::Dispatcher dispatcher(&context.permissions);
  zelvo::framework::register_plugins(dispatcher, handle, context.identity);
  zelvo::register_commands(dispatcher, app, handle);
  zelvo::register_sidecar_commands(dispatcher, handle);

  zelvo::framework::AppHooks hooks;
  hooks.dispatcher = &dispatcher;
  hooks.setup = [&app](zelvo::framework::Runtime& runtime, std::string* error) { return app.setup(runtime, error); };
  hooks.on_run_event = [&app](zelvo::framework::Runtime& runtime, zelvo::framework::RunEvent& event) {
    app.on_run_event(runtime, event);
  };
  hooks.on_second_instance = [&app](zelvo::framework::Runtime& runtime, const std::vector<std::string>&,
                                    const std::string&) { app.on_second_instance(runtime); };
  int exit_code = zelvo::framework::gtk::run_application(context, hooks, handle, options);
  app.close_terminals();
  return exit_code;
}
