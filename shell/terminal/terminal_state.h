#pragma once
// The open terminal sessions, registered once as a managed state
// (ManagedState<TerminalState>). A session stays in `sessions` from its spawn
// until its shell is seen to end or it is killed.
//
// Threading: everything here is reached through the managed state's lock,
// except a session's input and killer, which are used after the sessions lock
// has been released.

#include <cstdint>
#include <map>
#include <memory>

#include "shell/framework/managed_state.h"
#include "shell/platform/pty.h"
#include "shell/terminal/output_flow.h"
#include "shell/terminal/session_input.h"
#include "shell/terminal/thread_count.h"

namespace zelvo::terminal {

struct TerminalSession {
  TerminalSession(platform::PtyMaster pty, std::shared_ptr<SessionInput> session_input,
                  platform::PtyKiller process_killer, platform::PtyOutput::StopHandle output_stop)
      : master(std::move(pty)),
        input(std::move(session_input)),
        killer(std::move(process_killer)),
        reader_stop(std::move(output_stop)) {}
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;
  // Ends the input writer; the pseudo-terminal closes with the last holder.
  ~TerminalSession() { input->close(); }

  // Closes the terminal as closing a terminal window does: the input writer
  // and the output reader stop, and once the session is dropped the shell
  // gets the hang-up signal.
  void hang_up() {
    input->close();
    flow->release();
    reader_stop.stop();
  }

  platform::PtyMaster master;  // resized while the sessions lock is held
  std::shared_ptr<SessionInput> input;
  framework::ManagedState<platform::PtyKiller> killer;
  platform::PtyOutput::StopHandle reader_stop;
  // Shared with the output reader; unlimited unless the page acknowledges output.
  std::shared_ptr<OutputFlow> flow = std::make_shared<OutputFlow>();
};

struct TerminalState {
  std::map<std::uint32_t, std::shared_ptr<TerminalSession>> sessions;
  // The last session id handed out; ids start at 1 and are never reused.
  std::uint32_t last_id = 0;
  std::shared_ptr<SessionThreads> threads = std::make_shared<SessionThreads>();
};

using TerminalStateHandle = framework::ManagedState<TerminalState>;

}  // namespace zelvo::terminal
