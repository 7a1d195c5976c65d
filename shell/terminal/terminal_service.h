#pragma once
// The terminal commands: real shells of this machine in pseudo-terminals,
// their output streamed to every window as events (see session_threads.h).
//
// Every entry point answers a CommandResult: the JSON result, or on failure
// the exact error text for the front end. Argument ranges (cols and rows
// 16-bit, session ids 32-bit) are checked by the caller.
//
// `config_file` is the location of "terminal-config.json", or nullopt when the
// configuration directory is unavailable.
//
// Threading: any thread. terminal_spawn starts three threads per session:
// the output reader and the exit waiter use `state` and `events` until the
// shell has ended, so both must outlive them (close_all_sessions waits for
// that); the input writer uses only the session's input. No lock is held
// while another is taken.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/framework/command.h"
#include "shell/framework/event_emitter.h"
#include "shell/terminal/terminal_host.h"
#include "shell/terminal/terminal_state.h"

namespace zelvo::terminal {

// Terminals are never smaller than this; smaller requests are raised to it.
inline constexpr std::uint16_t kMinTerminalRows = 8;
inline constexpr std::uint16_t kMinTerminalCols = 20;

struct TerminalSpawnRequest {
  std::uint16_t cols = 0;
  std::uint16_t rows = 0;
  std::optional<std::string> cwd;  // blank counts as absent
  // The page acknowledges output with terminal_ack; unacknowledged output
  // then holds up the reader (see output_flow.h).
  bool flow_control = false;
  // Lines the page's widget keeps above its screen; with flow control, output
  // that would scroll past them while the page is behind is dropped unsent.
  std::uint32_t scrollback = 0;
};

// Starts a shell; answers {"session_id", "shell", "cwd"}.
framework::CommandResult terminal_spawn(TerminalStateHandle& state, framework::EventEmitter& events,
                                        const std::optional<std::filesystem::path>& config_file,
                                        const TerminalSpawnRequest& request,
                                        const TerminalHost& host = TerminalHost::system());

// Queues the user's input (UTF-8 text) for the session's shell and answers at
// once; the session's own thread writes it as the program reads. Answers null,
// or {"discardThrough": seq} when the input is a key that interrupts the
// program and flushes its output: output events up to that seq that the page
// has not drawn yet are to be dropped (see output_flow.h).
framework::CommandResult terminal_write(TerminalStateHandle& state, std::uint32_t session_id, const std::string& data);

// The page has drawn the session's output events up to `seq`. Answers null,
// also for a session that has already ended.
framework::CommandResult terminal_ack(TerminalStateHandle& state, std::uint32_t session_id, std::uint64_t seq);

// Answers null.
framework::CommandResult terminal_resize(TerminalStateHandle& state, std::uint32_t session_id, std::uint16_t cols,
                                         std::uint16_t rows);

// Kills the session's shell and forgets the session; killing an id that is
// already gone succeeds. "terminal-exit" follows from the waiter. Answers null.
framework::CommandResult terminal_kill(TerminalStateHandle& state, std::uint32_t session_id);

// Quitting with terminals open: hangs up every session as closing its window
// would, ends within `grace` the shells that ignore that, and waits (up to
// `grace` each time) until no session thread uses `state` or the event
// emitter any more. True when none is left running.
bool close_all_sessions(TerminalStateHandle& state, std::chrono::milliseconds grace);

// The stored "bash_path" (text) or null; never fails.
framework::CommandResult get_terminal_bash_path(const std::optional<std::filesystem::path>& config_file);

// Stores a shell program path (trimmed; blank or null resets); answers null.
framework::CommandResult set_terminal_bash_path(const std::optional<std::filesystem::path>& config_file,
                                                const std::optional<std::string>& path);

}  // namespace zelvo::terminal
