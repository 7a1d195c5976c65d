/*
 * Registers the shell plugin's execute, spawn and kill commands. Every launch goes through
 * scoped_launch, which checks the program and arguments against the sidecar scope and builds a
 * spawn of the sidecar with the child environment. Execute collects bounded output and replies
 * once, at exit. Spawn emits output and exit events keyed by pid and records the child in a shared
 * SpawnedSidecars. Kill consults that map, so it reaches only children started by spawn.
 */
#include "shell/sidecar_commands.h"

#include <future>
#include <map>
#include <memory>
#include <mutex>

#include "shell/config.h"
#include "shell/platform/process.h"
#include "shell/server/child_environment.h"
#include "shell/server/sidecar_launch.h"

namespace zelvo {
namespace {

using framework::Args;
using framework::CommandContext;
using framework::CommandResult;
using framework::Reply;
using nlohmann::json;

struct ScopedLaunch {
  platform::SpawnRequest request;
};

// Reads {program, args} and checks them against the scope before anything starts.
ScopedLaunch scoped_launch(const Args& args) {
  std::string program = args.text("program");
  std::vector<std::string> arguments;
  const json& raw = args.raw("args");
  // A null args means no arguments. Any other value must be an array whose items are all strings,
  // or the call fails before anything starts.
  if (!raw.is_null() && !raw.is_array()) throw framework::InvalidArguments("invalid args `args`: expected a list of strings");
  for (const json& item : raw.is_array() ? raw : json::array()) {
    if (!item.is_string()) throw framework::InvalidArguments("invalid args `args`: expected a list of strings");
    arguments.push_back(item.get<std::string>());
  }
  if (!sidecar_scope_allows(program, arguments)) {
    throw std::runtime_error("program or arguments not allowed by the sidecar scope: " + program);
  }
  std::string error;
  auto exe_dir = server::current_exe_dir(&error);
  if (!exe_dir) throw std::runtime_error("locate sidecar: " + error);
  // The program name is used only for the scope check; the file launched is always the sidecar
  // beside the executable.
  platform::SpawnRequest request(server::sidecar_path(*exe_dir).string(), arguments);
  request.environment = server::build_child_environment();
  return {std::move(request)};
}

// What execute keeps of each stream; the rest is dropped so a chatty
// program cannot grow the shell without bound.
constexpr std::size_t kCollectedOutputLimit = 1 << 20;

void append_bounded(std::string& collected, const std::string& line) {
  // For example, with 10 bytes of room left, a 15-byte line adds its first 10 bytes and no break,
  // since the break would pass the limit. Every later line then adds nothing.
  if (collected.size() >= kCollectedOutputLimit) return;
  collected.append(line, 0, kCollectedOutputLimit - collected.size());
  if (collected.size() < kCollectedOutputLimit) collected += '\n';
}

json status_json(const platform::ExitStatus& status) {
  // An absent code or signal becomes JSON null, so a process killed by signal 9 gives {"code":
  // null, "signal": 9}.
  return {{"code", status.code ? json(*status.code) : json(nullptr)},
          {"signal", status.signal ? json(*status.signal) : json(nullptr)}};
}

// Processes started through spawn, so kill reaches only those.
class SpawnedSidecars {
 public:
  void add(pid_t pid, std::shared_ptr<platform::ChildProcess> child) {
    std::lock_guard lock(mutex_);
    children_[pid] = std::move(child);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    children_.erase(pid);
  }
  std::shared_ptr<platform::ChildProcess> find(pid_t pid) {
    std::lock_guard lock(mutex_);
    auto it = children_.find(pid);
    return it == children_.end() ? nullptr : it->second;
  }

 private:
  std::mutex mutex_;
  std::map<pid_t, std::shared_ptr<platform::ChildProcess>> children_;
};

}  // namespace

void register_sidecar_commands(framework::Dispatcher& d, framework::AppHandle& handle) {
  // This is shared by the spawn and kill handlers and by the event callbacks, so it outlives this
  // function.
  auto spawned = std::make_shared<SpawnedSidecars>();

  d.add_async(framework::plugin_command("shell", "execute"), [](const Args& args, const CommandContext&, Reply reply) {
    ScopedLaunch launch = scoped_launch(args);
    struct Collected {
      std::mutex mutex;
      std::string out, err;
    };
    auto collected = std::make_shared<Collected>();
    // The child's reader thread delivers every event, the last one being Terminated.
    auto started = platform::ChildProcess::spawn(launch.request, [collected, reply](const platform::ProcessEvent& event) {
      // The mutex keeps the reader's appends and the final read of both buffers from overlapping.
      std::lock_guard lock(collected->mutex);
      switch (event.kind) {
        case platform::ProcessEvent::Kind::StdoutLine:
          append_bounded(collected->out, event.line);
          break;
        case platform::ProcessEvent::Kind::StderrLine:
          append_bounded(collected->err, event.line);
          break;
        // Replying only at Terminated makes the answer carry everything collected from both
        // streams, within the limit.
        case platform::ProcessEvent::Kind::Terminated: {
          json answer = status_json(event.status);
          answer["stdout"] = collected->out;
          answer["stderr"] = collected->err;
          reply(CommandResult::success(std::move(answer)));
          break;
        }
      }
    });
    if (auto* error = std::get_if<std::string>(&started)) reply(CommandResult::failure(*error));
  });

  // The handle is captured by reference, so it must outlive every spawned child's callback that
  // emits through it.
  d.add(framework::plugin_command("shell", "spawn"), [&handle, spawned](const Args& args, const CommandContext&) {
    ScopedLaunch launch = scoped_launch(args);
    // Output, and even the exit, may arrive before spawn() returns: events
    // wait for the pid, which is released only once the child is registered,
    // so the exit's removal can never run before the registration.
    auto pid_promise = std::make_shared<std::promise<pid_t>>();
    std::shared_future<pid_t> pid_cell = pid_promise->get_future().share();
    auto started = platform::ChildProcess::spawn(
        launch.request, [&handle, spawned, pid_cell](const platform::ProcessEvent& event) {
          pid_t pid = pid_cell.get();
          if (event.kind == platform::ProcessEvent::Kind::Terminated) {
            json payload = status_json(event.status);
            payload["pid"] = pid;
            handle.emit("shell-sidecar-exit", payload);
            // Removal at exit makes a later kill of this pid fail with the not-spawned message.
            spawned->remove(pid);
            return;
          }
          // Every event other than Terminated is one of the two line kinds, so anything that is
          // not stdout is stderr.
          const char* stream = event.kind == platform::ProcessEvent::Kind::StdoutLine ? "stdout" : "stderr";
          handle.emit("shell-sidecar-output", {{"pid", pid}, {"stream", stream}, {"line", event.line}});
        });
    if (auto* error = std::get_if<std::string>(&started)) return CommandResult::failure(*error);
    auto child = std::get<std::shared_ptr<platform::ChildProcess>>(started);
    spawned->add(child->pid(), child);
    pid_promise->set_value(child->pid());
    return CommandResult::success(child->pid());
  });

  d.add(framework::plugin_command("shell", "kill"), [spawned](const Args& args, const CommandContext&) {
    auto pid = static_cast<pid_t>(args.u32("pid"));
    auto child = spawned->find(pid);
    // A pid that was never spawned here, or was already removed at its exit, is refused rather
    // than signalled.
    if (!child) return CommandResult::failure("kill: no sidecar with pid " + std::to_string(pid) + " was spawned here");
    child->kill();
    return CommandResult::success();
  });
}

}  // namespace zelvo
