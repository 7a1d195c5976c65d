#include "server.h"

#include <cstdlib>
#include <iostream>
#include <thread>
#include <vector>

#include "agent/checkpoints/work_tree.h"
#include "api/routes.h"
#include "api/services.h"
#include "context_sources.h"
#include "conversation.h"
#include "conversation_hub.h"
#include "diagnostics/retention.h"
#include "diagnostics/server_log.h"
#include "http/listener.h"
#include "models/proxy_target.h"
#include "net/beast.h"
#include "providers/model_router.h"
#include "storage/agent_home.h"
#include "util/worker_pool.h"
#include "ws/session_sockets.h"

namespace vesper {

using namespace vesper::net;

namespace {

// The network threads never wait on git or the disk: that work goes to the
// pool, whose queue is bounded so an overloaded server answers 503 at once.
constexpr int kIoThreads = 2;
constexpr std::size_t kWorkerThreads = 6;
constexpr std::size_t kMaxQueuedRequests = 256;

std::filesystem::path static_root() {
  const char* dist = std::getenv("VESPER_H5_DIST_DIR");
  return dist && *dist ? std::filesystem::path(dist) : std::filesystem::path{};
}

tcp::endpoint resolve_endpoint(asio::io_context& ioc, const CommandLine& command) {
  beast::error_code ec;
  const auto address = asio::ip::make_address(command.host, ec);
  if (!ec) return {address, command.port};
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(command.host, std::to_string(command.port));
  return results.begin()->endpoint();
}

// Old diagnostics go at start and then once a day: one timer on the I/O
// context, the pruning itself on the worker pool.
void schedule_retention(asio::steady_timer& timer, util::WorkerPool& workers, storage::DiagnosticsLog& log,
                        std::chrono::steady_clock::duration delay) {
  timer.expires_after(delay);
  timer.async_wait([&timer, &workers, &log](beast::error_code ec) {
    if (ec) return;  // cancelled at shutdown
    workers.post([&log] { diagnostics::prune_expired(log); });
    schedule_retention(timer, workers, log, diagnostics::kRetentionSweepInterval);
  });
}

}  // namespace

int run_server(const CommandLine& command) {
  // Declared first so it outlives everything that owns sockets: the hub and
  // the channel handler keep connections alive until they are destroyed.
  asio::io_context ioc(kIoThreads);
  const std::filesystem::path home = storage::resolve_agent_home();
  std::error_code dir_error;
  std::filesystem::create_directories(home, dir_error);
  // From here on, what the server prints is also kept for diagnostics bundles.
  const diagnostics::ServerLog server_log(home / "diagnostics");

  api::Services services(home);
  services.info.host = command.host;
  services.info.port = command.port;
  services.info.app_root = command.app_root;
  const char* auto_url = std::getenv("VESPER_H5_AUTO_PUBLIC_URL");
  services.info.auto_public_url = auto_url && std::string(auto_url) == "1";

  // Every conversation's requests go through the router: the offline model,
  // or the provider the session (or the default) names.
  const providers::ConnectionResolver resolver(services.providers, services.sign_in, services.official, [&services] {
    const nlohmann::json stored = services.preferences.read();
    return services.preferences.reader(stored)["modelId"].string_or("");
  });
  // Without an active provider, a target named in the environment serves the proxy
  // (how the relay benchmark points the server at its stand-in service).
  const char* proxy_target = std::getenv("VESPER_MODEL_PROXY_TARGET");
  const auto fallback_connection = models::connection_from_target(proxy_target ? proxy_target : "");
  services.active_connection = [&resolver, fallback_connection] {
    auto connection = resolver.active_connection();
    return connection ? connection : fallback_connection;
  };
  agent::HubConfig hub_config = agent::HubConfig::from_environment(home);
  hub_config.model = std::make_shared<providers::ModelRouter>(resolver, agent::make_offline_model(hub_config));
  // Turn checkpoints ask the "@" search index what changed in a work folder.
  checkpoints::FileIndexInUse changes_from_index(services.file_index);
  agent::ConversationHub hub(hub_config);
  agent::settle_background_tasks_of_earlier_runs(home, [&services](const std::string& id) {
    const auto record = services.sessions.find(id);
    return record ? std::optional(record->transcript_path) : std::nullopt;
  });
  services.load_transcript_messages = agent::load_transcript_messages;
  services.on_session_removed = [&hub](const std::string& id) { hub.close_session(id); };
  services.session_running = [&hub](const std::string& id) { return hub.is_running(id); };
  services.session_permission_mode = [&hub](const std::string& id) { return hub.permission_mode(id); };
  agent::provide_context_sources(services);

  http::Router router;
  api::add_all_routes(router, services);
  const http::StaticFiles static_files(static_root());
  const http::AccessPolicy access(services.h5);
  const http::RequestPipeline pipeline(router, static_files, access);
  // Declared after everything its tasks use, so it finishes them first.
  util::WorkerPool workers(kWorkerThreads, kMaxQueuedRequests);
  ws::SessionSockets sockets(services, hub, workers);
  asio::steady_timer retention_timer(ioc);
  schedule_retention(retention_timer, workers, services.diagnostics, std::chrono::seconds(0));
  const http::ConnectionContext context{pipeline, sockets, workers};

  std::shared_ptr<http::Listener> listener;
  try {
    listener = std::make_shared<http::Listener>(ioc, resolve_endpoint(ioc, command), context);
  } catch (const std::exception& error) {
    std::cerr << "cannot listen on " << command.host << ':' << command.port << ": " << error.what()
              << '\n';
    return 1;
  }
  listener->run();
  std::cout << "listening on http://" << command.host << ':' << listener->local_endpoint().port()
            << " (agent home " << home.string() << ")\n";
  if (!static_files.enabled()) std::cout << "no web front end to serve (VESPER_H5_DIST_DIR unset)\n";
  std::cout << std::flush;

  asio::signal_set signals(ioc, SIGINT, SIGTERM);
  signals.async_wait([&](beast::error_code, int signal) {
    std::cout << "signal " << signal << " received, shutting down\n" << std::flush;
    listener->stop();
    ioc.stop();
  });

  std::vector<std::thread> threads;
  for (int i = 1; i < kIoThreads; ++i) threads.emplace_back([&ioc] { ioc.run(); });
  ioc.run();
  for (std::thread& thread : threads) thread.join();
  hub.stop_all();
  std::cout << "stopped\n" << std::flush;
  return 0;
}

}  // namespace vesper
