/*
 * Exercises the server supervisor end to end against a scripted sidecar from SidecarFolder. The
 * sidecar is configured through options such as listen_after_ms, listen, stdout_lines and
 * exit_code, and each launch's arguments, environment and pid are read back. The tests cover a
 * successful start and stop, waiters on a background start, cancellation, and the failure text
 * with its log tail. They also cover a missing sidecar, the environment given to the server, the
 * choice of web folder and a poisoned state.
 */
#include "shell/server/local_server.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "shell/server/testing/sidecar_fixture.h"

namespace zelvo::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SidecarFolder;

std::string argument_after(const nlohmann::json& launch, const std::string& flag) {
  const auto& args = launch["args"];
  // Scans pairs so that the flag's value is the next element; a flag in last place or an absent
  // flag yields an empty string.
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == flag) return args[i + 1];
  }
  return {};
}

std::string failure_of(const std::variant<RunningServer, std::string>& outcome) {
  if (auto* running = std::get_if<RunningServer>(&outcome)) {
    // An unexpected running server is killed before the failure is reported, so it does not
    // outlive the test.
    running->child->kill();
    ADD_FAILURE() << "the server started at " << running->url;
    return {};
  }
  return std::get<std::string>(outcome);
}

// Repeats kLogsMarker, which sits in an unnamed namespace in local_server.cpp.
const std::string kMarker = "\n\nRecent server logs:\n";

// The real readiness window, with a server that needs 3 seconds.
TEST(StartLocalServer, ServerListeningAfterThreeSecondsGivesItsUrl) {
  SidecarFolder folder;
  folder.configure({{"listen_after_ms", 3000}});
  framework::ManagedState<ServerState> state;
  auto started = std::chrono::steady_clock::now();
  // Uses the default 10 s window with a server that listens after 3 s. The call blocks until the
  // server listens, hence the elapsed-time check.
  ASSERT_EQ(start_and_record_local_server(state, folder.start_options(ServerStartOptions{}.readiness_window)),
            std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);

  auto launches = folder.launches();
  ASSERT_EQ(launches.size(), 1u);
  const std::string port = argument_after(launches[0], "--port");
  auto url = get_server_url(state);
  ASSERT_TRUE(std::holds_alternative<std::string>(url));
  // The URL's port equals the "--port" argument, so the probed port is the one the server was told
  // to use.
  EXPECT_EQ(std::get<std::string>(url), "http://127.0.0.1:" + port);
  EXPECT_EQ(launches[0]["args"], (nlohmann::json{"server", "--app-root", folder.exe_dir().string(), "--host",
                                                 "0.0.0.0", "--port", port}));
  EXPECT_EQ(std::get<std::string>(get_server_url(state)), std::get<std::string>(url)) << "the URL must be stable";

  stop_local_server(&state);
  EXPECT_TRUE(testing::process_gone(launches[0]["pid"], 5s));
  auto after_stop = get_server_url(state);
  ASSERT_TRUE(std::holds_alternative<ServerUrlError>(after_stop));
  // Stopping clears running but leaves last_error, which success never set, so the generic text
  // comes back.
  EXPECT_EQ(std::get<ServerUrlError>(after_stop).message, "desktop server did not start");
  stop_local_server(&state);  // nothing left to stop
}

// Answers of get_server_url collected by waiters, as the command gives them.
struct UrlAnswers {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::string> texts;

  // The closure captures this and state by reference, so both must outlive every call to it.
  std::function<void()> waiter(framework::ManagedState<ServerState>& state) {
    return [this, &state] {
      auto outcome = get_server_url(state);
      std::lock_guard lock(mutex);
      texts.push_back(std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome)
                                                                   : std::get<ServerUrlError>(outcome).message);
      arrived.notify_all();
    };
  }
  std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    // A zero limit checks once without waiting.
    arrived.wait_for(lock, limit, [&] { return texts.size() >= count; });
    return texts;
  }
};

TEST(BeginLocalServerStart, CallersWaitingForTheAddressGetItOnceTheServerListens) {
  SidecarFolder folder;
  folder.configure({{"listen_after_ms", 1500}});
  framework::ManagedState<ServerState> state;
  UrlAnswers answers;
  ASSERT_EQ(begin_local_server_start(state, folder.start_options(10s)), std::nullopt);
  when_server_start_settled(state, answers.waiter(state));
  when_server_start_settled(state, answers.waiter(state));
  // The server needs 1.5 s to listen, so no waiter may have run right after the start begins.
  EXPECT_TRUE(answers.wait_for(1, 0ms).empty()) << "nobody may hear an address before the server listens";

  // Both waiters queued before the start settled are run by the worker, and both see the same URL.
  auto texts = answers.wait_for(2, 15s);
  auto launches = folder.launches();
  ASSERT_EQ(launches.size(), 1u);
  const std::string url = "http://127.0.0.1:" + argument_after(launches[0], "--port");
  EXPECT_EQ(texts, (std::vector<std::string>{url, url}));
  // Once settled, a caller is answered at once, on its own thread.
  answers.waiter(state)();
  when_server_start_settled(state, answers.waiter(state));
  // The four answers are the two queued ones, the direct call and the one run at once; the zero
  // wait shows the last ran synchronously.
  EXPECT_EQ(answers.wait_for(4, 0ms).size(), 4u);

  stop_local_server(&state);
  EXPECT_TRUE(testing::process_gone(launches[0]["pid"], 5s));
}

TEST(BeginLocalServerStart, StoppingDuringTheStartKillsTheServerAndAnswersTheWaiters) {
  SidecarFolder folder;
  // A server that never listens keeps the worker in its readiness wait until the stop cancels it.
  folder.configure({{"listen", false}});
  framework::ManagedState<ServerState> state;
  UrlAnswers answers;
  ASSERT_EQ(begin_local_server_start(state, folder.start_options(10s)), std::nullopt);
  when_server_start_settled(state, answers.waiter(state));
  // Waiting for the launch makes the stop land after the spawn, where cancelling has to kill a
  // real process.
  auto launches = folder.wait_for_launches(1, 10s);
  ASSERT_EQ(launches.size(), 1u);

  stop_local_server(&state);  // returns once the start has wound down
  // A cancelled start records nothing, so the waiter gets the generic text. The zero wait shows
  // the waiter ran before stop returned.
  EXPECT_EQ(answers.wait_for(1, 0ms), (std::vector<std::string>{"desktop server did not start"}));
  EXPECT_TRUE(testing::process_gone(launches[0]["pid"], 5s));
  EXPECT_TRUE(std::holds_alternative<ServerUrlError>(get_server_url(state)));
}

TEST(StartLocalServer, NeverListeningServerIsKilledAndItsLastEightyLinesReported) {
  SidecarFolder folder;
  folder.configure({{"listen", false}, {"stdout_lines", 200}});
  std::string failure = failure_of(start_local_server(folder.start_options(2s)));

  auto launches = folder.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_TRUE(testing::process_gone(launches[0]["pid"], 5s)) << "the server must be killed after the wait";
  std::string expected_logs;
  // The test expects only the last 80 of 200 stdout lines, each prefixed "[stdout] " and joined by
  // newlines with none after the last.
  for (int line = 121; line <= 200; ++line) {
    expected_logs += "[stdout] out line " + std::to_string(line) + (line < 200 ? "\n" : "");
  }
  // The 2 s window prints as "2 seconds", and the port comes from the launch record.
  EXPECT_EQ(failure, "desktop server did not start listening on 127.0.0.1:" + argument_after(launches[0], "--port") +
                         " within 2 seconds" + kMarker + expected_logs);
}

TEST(StartLocalServer, SilentServerGivesTheNoOutputText) {
  SidecarFolder folder;
  folder.configure({{"listen", false}});
  // With no output at all, the text after the marker is the fixed no-output sentence.
  std::string failure = failure_of(start_local_server(folder.start_options(1s)));
  EXPECT_TRUE(failure.starts_with("desktop server did not start listening on 127.0.0.1:")) << failure;
  EXPECT_TRUE(failure.ends_with(kMarker + "No server stdout/stderr was captured before the timeout.")) << failure;
}

TEST(StartLocalServer, ServerThatExitsAtOnceShowsItsOutputAndExit) {
  SidecarFolder folder;
  folder.configure({{"stderr_lines", 2}, {"exit_code", 4}});
  std::string failure = failure_of(start_local_server(folder.start_options(1s)));
  // The sidecar exits at once, so its stderr lines and its exit event end the text; nothing
  // follows them because the log is read before the kill.
  EXPECT_TRUE(failure.ends_with(kMarker +
                                "[stderr] err line 1\n[stderr] err line 2\n"
                                "[exit] sidecar exited (code=Some(4), signal=None)"))
      << failure;
}

TEST(StartLocalServer, MissingSidecarFailsWithoutWaiting) {
  SidecarFolder folder;
  // Removing the sidecar makes the spawn itself fail, so no readiness wait runs. The 5 s bound
  // proves this against a 10 s window.
  fs::remove(folder.exe_dir() / "vesper-sidecar");
  framework::ManagedState<ServerState> state;
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(start_and_record_local_server(state, folder.start_options(10s)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << "no readiness wait may take place";
  auto url = get_server_url(state);
  ASSERT_TRUE(std::holds_alternative<ServerUrlError>(url));
  EXPECT_TRUE(std::get<ServerUrlError>(url).message.starts_with("spawn server sidecar: ")) << std::get<1>(url).message;
  // Spawn failures return before any log is joined, so the text carries no marker.
  EXPECT_EQ(std::get<ServerUrlError>(url).message.find(kMarker), std::string::npos);

  // Stopping keeps the failure text.
  stop_local_server(&state);
  EXPECT_TRUE(std::get<ServerUrlError>(get_server_url(state)).message.starts_with("spawn server sidecar: "));
}

// Starts a server that records its launch and answers at once; returns that launch.
nlohmann::json launch_of_started_server(SidecarFolder& folder, const ServerStartOptions& options) {
  auto outcome = start_local_server(options);
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    ADD_FAILURE() << *failure;
    return {};
  }
  // The server is killed at once, since only its launch record is needed.
  std::get<RunningServer>(outcome).child->kill();
  auto launches = folder.launches();
  return launches.empty() ? nlohmann::json() : launches[0];
}

TEST(StartLocalServer, ChildEnvironmentWithoutAnOverride) {
  zelvo::testing::ScopedEnv scoped_env;
  scoped_env.unset("LANG");
  scoped_env.set("LC_CTYPE", "en_US.ISO-8859-1");
  scoped_env.set("LC_ALL", "zh_CN.utf8");
  scoped_env.unset("ZELVOAGENT_CONFIG_DIR");
  scoped_env.unset("XDG_CACHE_HOME");
  scoped_env.set("ZELVO_TEST_INHERITED", "kept");
  SidecarFolder folder;

  auto env = launch_of_started_server(folder, folder.start_options(5s))["env"];
  // An unset LANG and an LC_CTYPE of ISO-8859-1 are both forced; LC_ALL already names UTF-8 and
  // stays.
  EXPECT_EQ(env["LANG"], "C.UTF-8");
  EXPECT_EQ(env["LC_CTYPE"], "C.UTF-8");
  EXPECT_EQ(env["LC_ALL"], "zh_CN.utf8");
  EXPECT_EQ(env["ZELVO_TEST_INHERITED"], "kept");
  EXPECT_EQ(env["VESPER_H5_AUTO_PUBLIC_URL"], "1");
  // Matches choose_h5_dist_dir's executable-relative fallback.
  EXPECT_EQ(env["VESPER_H5_DIST_DIR"], (folder.exe_dir() / ".." / "Resources" / "_up_" / "dist").string());
  EXPECT_FALSE(env.contains("ZELVOAGENT_CONFIG_DIR"));
  EXPECT_FALSE(env.contains("XDG_CACHE_HOME"));
  EXPECT_FALSE(env.contains("ZELVO_MCP_TOOLS_DIR")) << "nothing was staged";
  // PATH is compared with the test process's own value, or an empty string when it is unset.
  EXPECT_EQ(env["PATH"], std::getenv("PATH") ? std::getenv("PATH") : "") << "a uv on the search path changes nothing";
}

TEST(StartLocalServer, ChildEnvironmentWithAnOverrideStagedToolsAndInstalledUv) {
  SidecarFolder folder;
  const fs::path config_dir = folder.root() / "portable" / "config";
  zelvo::testing::ScopedEnv scoped_env;
  scoped_env.set("LANG", "en_US.UTF-8");
  scoped_env.set("ZELVOAGENT_CONFIG_DIR", config_dir.string());
  scoped_env.set("PATH", "/usr/bin:/bin");

  auto options = folder.start_options(5s, /*uv_status=*/2);
  // An installed uv in the cache and a legacy tools folder among the resources.
  fs::create_directories(*options.uv.cache_dir / "bin");
  testing::write_script(*options.uv.cache_dir / "bin" / "uv", "exit 0");
  options.staging.resource_dir = folder.root() / "resources";
  // Files go into the legacy tools folder among the resources; the test expects
  // ZELVO_MCP_TOOLS_DIR to name the copy in the staging cache.
  for (const char* file : {"scripts/run_zelvo_vc_mcp.sh", "bin/zelvo_quarn_vc_login", "bin/zelvo_quarn_vc_Retrieve",
                           "bin/zelvo_quarn_vc_diagnosis"}) {
    fs::path target = folder.root() / "resources" / "zelvo_agent_mcp_tools" / file;
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "tool";
  }

  auto env = launch_of_started_server(folder, options)["env"];
  EXPECT_EQ(env["LANG"], "en_US.UTF-8");
  EXPECT_EQ(env["ZELVOAGENT_CONFIG_DIR"], config_dir.string());
  // XDG_CACHE_HOME and the created Cache folder follow from the config override path in
  // server_environment.
  EXPECT_EQ(env["XDG_CACHE_HOME"], (config_dir / "Cache").string());
  EXPECT_TRUE(fs::is_directory(config_dir / "Cache"));
  // The uv folder is joined to the existing PATH with ':', as kPosixSearchPath prescribes.
  EXPECT_EQ(env["PATH"], (*options.uv.cache_dir / "bin").string() + ":/usr/bin:/bin");
  EXPECT_EQ(env["ZELVO_MCP_TOOLS_DIR"], (*options.staging.cache_dir / "zelvo_agent_mcp_tools").string());
}

TEST(StartLocalServer, FailedUvInstallStillStartsTheServerWithItsOwnSearchPath) {
  zelvo::testing::ScopedEnv scoped_env;
  scoped_env.set("PATH", "/usr/bin:/bin");
  SidecarFolder folder;
  auto options = folder.start_options(5s, /*uv_status=*/2);  // no usable uv, and no curl on the tool path
  ::testing::internal::CaptureStderr();
  auto env = launch_of_started_server(folder, options)["env"];
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[desktop] uv install failed: spawn curl: "), std::string::npos) << log;
  EXPECT_EQ(env["PATH"], "/usr/bin:/bin");
}

TEST(ChooseH5DistDir, TakesTheFirstCandidateWithAnIndexElseTheFallback) {
  SidecarFolder folder;
  const fs::path resources = folder.root() / "res";
  const fs::path exe_dir = folder.root() / "a" / "b";
  auto with_index = [](const fs::path& directory) {
    fs::create_directories(directory);
    std::ofstream(directory / "index.html") << "<!doctype html>";
  };
  // No candidate has an index yet, so each call returns its fallback.
  EXPECT_EQ(choose_h5_dist_dir(resources, exe_dir), resources / "_up_" / "dist");
  EXPECT_EQ(choose_h5_dist_dir(std::nullopt, exe_dir), exe_dir / ".." / "Resources" / "_up_" / "dist");
  // Candidates are created from lowest priority to highest, so each new one must beat all those
  // before it.
  with_index(exe_dir / ".." / ".." / "web" / "dist");
  EXPECT_EQ(choose_h5_dist_dir(resources, exe_dir), exe_dir / ".." / ".." / "web" / "dist");
  with_index(exe_dir / ".." / "Resources" / "dist");
  EXPECT_EQ(choose_h5_dist_dir(resources, exe_dir), exe_dir / ".." / "Resources" / "dist");
  with_index(resources / "dist");
  EXPECT_EQ(choose_h5_dist_dir(resources, exe_dir), resources / "dist");
  // Without a resource directory only the executable-relative candidates count, so
  // "Resources/dist" is picked.
  EXPECT_EQ(choose_h5_dist_dir(std::nullopt, exe_dir), exe_dir / ".." / "Resources" / "dist");
  with_index(resources / "_up_" / "dist");
  EXPECT_EQ(choose_h5_dist_dir(resources, exe_dir), resources / "_up_" / "dist");
}

void poison(framework::ManagedState<ServerState>& state) {
  try {
    // The guard is still alive when the exception leaves the scope; the assertion below checks
    // that this left the state poisoned.
    auto guard = state.lock();
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(state.poisoned());
}

TEST(ServerStateCommands, PoisonedStateIsUnavailable) {
  framework::ManagedState<ServerState> state;
  poison(state);
  EXPECT_EQ(std::get<ServerUrlError>(get_server_url(state)).message, "desktop server state is unavailable");
  EXPECT_EQ(start_and_record_local_server(state, ServerStartOptions{}), "server state lock poisoned");
  EXPECT_EQ(begin_local_server_start(state, ServerStartOptions{}), "server state lock poisoned");
  bool answered = false;
  // On a poisoned state the callback must run at once.
  when_server_start_settled(state, [&answered] { answered = true; });
  EXPECT_TRUE(answered) << "a poisoned state has nothing pending";
  // One stop on a poisoned state and one on null must both return without effect.
  stop_local_server(&state);
  stop_local_server(nullptr);
}

TEST(ServerStateCommands, RecordedOutcomeReplacesThePreviousOne) {
  ServerState state;
  record_server_start(state, RunningServer{"http://127.0.0.1:1", nullptr});
  // A failure replaces a running server and a later success clears the failure; a null child is
  // allowed because record_server_start only stores it.
  record_server_start(state, std::string("spawn server sidecar: gone"));
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.last_error, "spawn server sidecar: gone");
  record_server_start(state, RunningServer{"http://127.0.0.1:2", nullptr});
  EXPECT_EQ(state.running->url, "http://127.0.0.1:2");
  EXPECT_FALSE(state.last_error);
}

}  // namespace
}  // namespace zelvo::server
