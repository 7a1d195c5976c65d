#pragma once
// The two threads of a running terminal session: the output reader, which
// turns the pseudo-terminal's bytes into "terminal-output" events, and the
// exit waiter, which owns the shell process, drops the session from the state
// once the shell has ended and sends "terminal-exit".
//
// Events (to every window):
//   "terminal-output" {"session_id", "data", "seq"}: "seq" counts a session's
//     output events from 1, so the page can order them and notice gaps, and
//     acknowledge what it has drawn when the session uses flow control, and
//     drop what an interrupt discarded (see output_flow.h).
//   "terminal-exit" {"session_id", "code", "signal"}: "signal" is the name of
//     the signal that ended the shell, else null.
//
// Threading: both threads use `state` and `events` until they finish; their
// owner must keep both alive until `threads` is idle.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "shell/framework/event_emitter.h"
#include "shell/platform/pty.h"
#include "shell/terminal/output_flow.h"
#include "shell/terminal/terminal_state.h"

namespace zelvo::terminal {

inline constexpr const char* kTerminalOutputEvent = "terminal-output";
inline constexpr const char* kTerminalExitEvent = "terminal-exit";

// Reads of the pseudo-terminal take at most this many bytes at a time.
inline constexpr std::size_t kTerminalReadChunk = 64u << 10;

// Output that arrives while the terminal is quiet is sent at once. While a
// program floods the terminal (an event went out less than one interval ago),
// the reader gathers output for up to one interval, or up to the cap, into one
// event: per-event costs (the event's script, the page's handler, its
// acknowledgement) then stay a small share of the bytes moved. When the page
// keeps a known number of lines, output a flood would push out of its reach
// before it is drawn is dropped first (unreachable_output.h); the page then
// gets a new screen a few times a second.
inline constexpr std::chrono::milliseconds kFloodInterval{8};
inline constexpr std::size_t kMaxEventBytes = 256u << 10;

// Starts both threads. Throws std::system_error when a thread cannot be
// created; the process is then killed and reaped before the error leaves.
void start_session_threads(TerminalStateHandle& state, framework::EventEmitter& events,
                           const std::shared_ptr<SessionThreads>& threads, std::uint32_t session_id,
                           platform::PtyOutput output, platform::PtyProcess process,
                           std::shared_ptr<OutputFlow> flow = std::make_shared<OutputFlow>());

}  // namespace zelvo::terminal
