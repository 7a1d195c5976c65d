/*
 * Implements the terminal commands over the shared TerminalState. Each entry point runs its body
 * through answer, which turns a TerminalError into a failed CommandResult. State is reached
 * through with_sessions, which holds the lock only while its body runs. spawn_session is one
 * ordered path: resolve the directory and program, open the pseudo-terminal, spawn the shell,
 * guard it with ShellReaper, take the reader and writer, build the session, register it under a
 * fresh id and start its threads. The other commands look a session up by id; close_all_sessions
 * empties the map and waits for the threads to finish.
 */
#include "shell/terminal/terminal_service.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "shell/terminal/session_threads.h"
#include "shell/terminal/shell_choice.h"
#include "shell/terminal/terminal_config.h"
#include "shell/terminal/terminal_error.h"

namespace zelvo::terminal {

namespace fs = std::filesystem;
using framework::CommandResult;

namespace {

// Only TerminalError becomes a failure answer; any other exception leaves the command.
template <class Body>
CommandResult answer(Body&& body) {
  try {
    return CommandResult::success(body());
  } catch (const TerminalError& error) {
    return CommandResult::failure(error.what());
  }
}

// Runs `body` under the lock of `state`; `body` answers an error text or "".
// The error is thrown only once the lock is released, because an exception
// leaving the guard's scope would mark the state poisoned for good.
template <class T, class Body>
void with_locked(framework::ManagedState<T>& state, const char* unavailable, Body&& body) {
  // A poisoned state yields no guard, and the body is replaced by the "unavailable" text. For
  // example, a body answering "terminal session is not running" throws that text only after the
  // lock is gone.
  std::string error;
  {
    auto guard = state.lock();
    error = guard ? body(*guard) : std::string(unavailable);
  }
  if (!error.empty()) throw TerminalError(error);
}

template <class Body>
void with_sessions(TerminalStateHandle& state, Body&& body) {
  with_locked(state, "terminal state is unavailable", std::forward<Body>(body));
}

// Never returns null: an unknown id throws. The shared_ptr keeps the session usable after the lock
// is released, even if it is killed meanwhile.
std::shared_ptr<TerminalSession> find_session(TerminalStateHandle& state, std::uint32_t session_id) {
  std::shared_ptr<TerminalSession> session;
  with_sessions(state, [&](TerminalState& terminals) -> std::string {
    auto it = terminals.sessions.find(session_id);
    if (it == terminals.sessions.end()) return "terminal session is not running";
    session = it->second;
    return {};
  });
  return session;
}

// PtySize takes rows first. A request of 10 cols by 3 rows becomes 8 rows by 20 cols.
platform::PtySize terminal_size(std::uint16_t cols, std::uint16_t rows) {
  return {std::max(rows, kMinTerminalRows), std::max(cols, kMinTerminalCols)};
}

// A non-blank request is returned unchecked; spawn_session verifies it. Otherwise the first set
// variable of the three is used.
fs::path resolve_start_directory(const std::optional<std::string>& requested, const TerminalHost& host) {
  if (requested) {
    std::string trimmed = trim(*requested);
    if (!trimmed.empty()) return trimmed;
  }
  std::optional<std::string> home;
  for (const char* name : {"ZELVOAGENT_CONFIG_DIR", "HOME", "USERPROFILE"}) {
    if ((home = host.variable(name))) break;
  }
  fs::path current;
  // The current directory is resolved even when a home was found, so a failure here fails the
  // spawn even with HOME set.
  try {
    current = host.current_directory();
  } catch (const fs::filesystem_error& error) {
    throw TerminalError("resolve current directory: " + error.code().message());
  }
  return home ? fs::path(*home) : current;
}

// The stored path feeds the default, then the agent settings may override it. choose_startup_shell
// can throw for a blank custom path, and that happens before any pseudo-terminal exists.
std::string choose_program(const std::optional<fs::path>& config_file, const TerminalHost& host) {
  std::string default_shell = choose_default_shell(read_bash_path(config_file), host);
  return choose_startup_shell(read_desktop_terminal_config(agent_settings_file(host)), default_shell);
}

// Kills and reaps a shell whose session could not be completed, so a failed
// spawn leaves no process behind.
class ShellReaper {
 public:
  explicit ShellReaper(platform::PtyProcess process) : process_(std::move(process)) {}
  ShellReaper(const ShellReaper&) = delete;
  ShellReaper& operator=(const ShellReaper&) = delete;
  // Kill errors are swallowed because a destructor must not throw. wait reaps the child so no
  // zombie is left.
  ~ShellReaper() {
    if (!armed_) return;
    try {
      process_.killer().kill();
      process_.wait();
    } catch (const platform::PtyError&) {
    }
  }
  // Called once the session is registered; from then on the exit waiter owns the shell's end.
  void disarm() { armed_ = false; }

 private:
  platform::PtyProcess process_;
  bool armed_ = true;
};

// Names the failed step in the error text, and returns whatever `operation` returns.
template <class Operation>
auto with_prefix(const char* prefix, Operation&& operation) {
  try {
    return operation();
  } catch (const platform::PtyError& error) {
    throw TerminalError(prefix + std::string(error.what()));
  }
}

nlohmann::json spawn_session(TerminalStateHandle& state, framework::EventEmitter& events,
                             const std::optional<fs::path>& config_file, const TerminalSpawnRequest& request,
                             const TerminalHost& host) {
  fs::path start_directory = resolve_start_directory(request.cwd, host);
  std::error_code ignored;
  // The error_code overload makes a plain file and a missing path both fail with the same "does
  // not exist" text.
  if (!fs::is_directory(start_directory, ignored)) {
    throw TerminalError("terminal cwd does not exist: " + start_directory.string());
  }
  std::string program = choose_program(config_file, host);

  platform::PtyMaster master =
      with_prefix("open terminal pty: ", [&] { return platform::PtyMaster::open(terminal_size(request.cols, request.rows)); });
  // TERM and COLORTERM are set after the host environment, so a host TERM such as "dumb" is
  // replaced.
  server::Environment environment = host.child_environment();
  server::set_variable(environment, "TERM", "xterm-256color");
  server::set_variable(environment, "COLORTERM", "truecolor");
  platform::PtyProcess process = with_prefix("spawn terminal shell: ", [&] {
    return master.spawn(platform::PtyCommand{program, {}, start_directory.string(), std::move(environment)});
  });
  // From here on, any exception kills and reaps the shell.
  ShellReaper reaper(process);
  platform::PtyOutput output = with_prefix("clone terminal reader: ", [&] { return master.clone_reader(); });
  platform::PtyInput input = with_prefix("open terminal writer: ", [&] { return master.take_writer(); });

  // The threads handle is read under the lock. A poisoned state throws here, and the reaper ends
  // the shell already started.
  std::shared_ptr<SessionThreads> threads;
  with_sessions(state, [&](TerminalState& terminals) -> std::string {
    threads = terminals.threads;
    return {};
  });
  std::shared_ptr<TerminalSession> session;
  try {
    // A std::system_error while building the session is reported as a start failure, and the
    // reaper still ends the shell.
    session = std::make_shared<TerminalSession>(std::move(master), SessionInput::start(std::move(input), threads),
                                                process.killer(), output.stop_handle());
  } catch (const std::system_error& error) {
    throw TerminalError(std::string("start terminal session: ") + error.what());
  }
  if (request.flow_control) {
    // With flow control the page's window replaces the session's flow. Its reach is set from the
    // requested scrollback and row count.
    session->flow = std::make_shared<OutputFlow>(kPageFlowWindow);
    session->flow->set_reach(request.scrollback, request.rows);
  }

  // The id is taken only after every earlier step has succeeded, so failed spawns use up no id.
  // ++last_id makes ids start at 1 and never repeat.
  std::uint32_t session_id = 0;
  with_sessions(state, [&](TerminalState& terminals) -> std::string {
    session_id = ++terminals.last_id;
    terminals.sessions.emplace(session_id, session);
    return {};
  });

  // Disarmed before the threads start because start_session_threads kills and reaps the process
  // itself when it fails.
  reaper.disarm();
  try {
    start_session_threads(state, events, threads, session_id, std::move(output), process, session->flow);
  } catch (const std::system_error& error) {
    // Only the map entry is undone; the id stays used.
    with_sessions(state, [&](TerminalState& terminals) -> std::string {
      terminals.sessions.erase(session_id);
      return {};
    });
    throw TerminalError(std::string("start terminal session: ") + error.what());
  }
  return {{"session_id", session_id}, {"shell", program}, {"cwd", start_directory.string()}};
}

}  // namespace

CommandResult terminal_spawn(TerminalStateHandle& state, framework::EventEmitter& events,
                             const std::optional<fs::path>& config_file, const TerminalSpawnRequest& request,
                             const TerminalHost& host) {
  return answer([&] { return spawn_session(state, events, config_file, request, host); });
}

CommandResult terminal_write(TerminalStateHandle& state, std::uint32_t session_id, const std::string& data) {
  return answer([&]() -> nlohmann::json {
    // Only queued here: the session's own thread writes it, so a program that
    // does not read its input never holds up the caller.
    std::shared_ptr<TerminalSession> session = find_session(state, session_id);
    // Ctrl-C and its kin flush what the program wrote and nobody has seen
    // yet. Marked before the key reaches the terminal, so that everything
    // the program writes after it is kept.
    std::optional<std::uint64_t> discarded;
    // Only a single-byte write can count as an interrupt, so a paste that contains Ctrl-C discards
    // nothing.
    if (data.size() == 1 && session->input->flushes_output_on(data[0])) discarded = session->flow->interrupt();
    // enqueue answers a refusal text, for example when too much input is waiting.
    if (auto refused = session->input->enqueue(data)) throw TerminalError(*refused);
    if (!discarded) return nullptr;
    return {{"discardThrough", *discarded}};
  });
}

CommandResult terminal_ack(TerminalStateHandle& state, std::uint32_t session_id, std::uint64_t seq) {
  return answer([&]() -> nlohmann::json {
    // The flow is copied out under the state lock and acknowledged after the lock is released, so
    // no lock is held while another is taken.
    std::shared_ptr<OutputFlow> flow;
    with_sessions(state, [&](TerminalState& terminals) -> std::string {
      auto it = terminals.sessions.find(session_id);
      if (it != terminals.sessions.end()) flow = it->second->flow;
      return {};
    });
    // Output still drains after the shell has gone; late acknowledgements are harmless.
    if (flow) flow->acknowledge(seq);
    return nullptr;
  });
}

CommandResult terminal_resize(TerminalStateHandle& state, std::uint32_t session_id, std::uint16_t cols,
                              std::uint16_t rows) {
  return answer([&]() -> nlohmann::json {
    with_sessions(state, [&](TerminalState& terminals) -> std::string {
      auto it = terminals.sessions.find(session_id);
      if (it == terminals.sessions.end()) return "terminal session is not running";
      try {
        // Both calls run under the state lock, and a PtyError becomes the answer text. The flow
        // gets the requested row count, not the raised one.
        it->second->master.resize(terminal_size(cols, rows));
        it->second->flow->set_rows(rows);
      } catch (const platform::PtyError& e) {
        return "resize terminal: " + std::string(e.what());
      }
      return {};
    });
    return nullptr;
  });
}

CommandResult terminal_kill(TerminalStateHandle& state, std::uint32_t session_id) {
  return answer([&]() -> nlohmann::json {
    std::shared_ptr<TerminalSession> session;
    with_sessions(state, [&](TerminalState& terminals) -> std::string {
      auto it = terminals.sessions.find(session_id);
      if (it != terminals.sessions.end()) {
        // The session leaves the map first, so later calls for this id answer "not running". It
        // stays out even if the kill below fails.
        session = std::move(it->second);
        terminals.sessions.erase(it);
      }
      return {};
    });
    if (!session) return nullptr;
    session->input->close();
    // Releasing the flow keeps a reader held up by flow control from waiting on acknowledgements
    // that will never come.
    session->flow->release();
    // Dropping `session` afterwards closes its pseudo-terminal.
    with_locked(session->killer, "terminal killer is unavailable", [](platform::PtyKiller& killer) -> std::string {
      try {
        killer.kill();
      } catch (const platform::PtyError& e) {
        return "kill terminal shell: " + std::string(e.what());
      }
      return {};
    });
    return nullptr;
  });
}

bool close_all_sessions(TerminalStateHandle& state, std::chrono::milliseconds grace) {
  std::map<std::uint32_t, std::shared_ptr<TerminalSession>> sessions;
  std::shared_ptr<SessionThreads> threads;
  // Swapping empties the shared map under the lock, so new lookups find nothing. A poisoned state
  // leaves `threads` null, and the function answers false.
  if (auto terminals = state.lock()) {
    sessions.swap(terminals->sessions);
    threads = terminals->threads;
  }
  if (!threads) return false;
  std::vector<platform::PtyKiller> killers;
  for (auto& [id, session] : sessions) {
    session->hang_up();
    // Killers are copied out before the sessions are dropped, so the hard kill below still has
    // them.
    if (auto killer = session->killer.lock()) killers.push_back(*killer);
  }
  sessions.clear();  // the last holders: the pseudo-terminals close here
  // The total wait can reach twice `grace`: once after the hang-up and once after the hard kill.
  if (threads->wait_until_idle(grace)) return true;
  // A shell that ignores the hang-up is ended the hard way.
  for (auto& killer : killers) {
    try {
      killer.kill();
    } catch (const platform::PtyError&) {
    }
  }
  return threads->wait_until_idle(grace);
}

CommandResult get_terminal_bash_path(const std::optional<fs::path>& config_file) {
  std::optional<std::string> path = read_bash_path(config_file);
  // Reading never throws, so no answer wrapper is needed.
  return CommandResult::success(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
}

CommandResult set_terminal_bash_path(const std::optional<fs::path>& config_file, const std::optional<std::string>& path) {
  return answer([&]() -> nlohmann::json {
    write_bash_path(config_file, path);
    return nullptr;
  });
}

}  // namespace zelvo::terminal
