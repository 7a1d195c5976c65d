#pragma once
// The open terminal sessions, registered once as a managed state
// (ManagedState<TerminalState>). A session stays in `sessions` from its spawn
// until its shell is seen to end or it is killed.
//
// Threading: everything here is reached through the managed state's lock,
// except a session's writer and killer, which have locks of their own and are
// used after the sessions lock has been released.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "shell/framework/managed_state.h"
#include "shell/platform/pty.h"

namespace zelvo::terminal {

struct TerminalSession {
  TerminalSession(platform::PtyMaster pty, platform::PtyInput input, platform::PtyKiller process_killer)
      : master(std::move(pty)), writer(std::move(input)), killer(std::move(process_killer)) {}

  platform::PtyMaster master;  // resized while the sessions lock is held
  framework::ManagedState<platform::PtyInput> writer;
  framework::ManagedState<platform::PtyKiller> killer;
};

// Counts the sessions' reader and waiter threads that are still running, so
// that whoever owns the state and the event emitter can wait until no thread
// uses them any more (tests do; the application keeps both to the end).
class SessionThreads {
 public:
  void started();
  void finished();
  // True when no thread was running before the timeout.
  bool wait_until_idle(std::chrono::milliseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

struct TerminalState {
  std::map<std::uint32_t, std::shared_ptr<TerminalSession>> sessions;
  // The last session id handed out; ids start at 1 and are never reused.
  std::uint32_t last_id = 0;
  std::shared_ptr<SessionThreads> threads = std::make_shared<SessionThreads>();
};

using TerminalStateHandle = framework::ManagedState<TerminalState>;

}  // namespace zelvo::terminal
