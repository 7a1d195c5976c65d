#pragma once
// The shell's command table: the 19 commands the front end invokes by name.
// Each entry reads and checks its arguments first (a missing key, a wrong
// type or an out-of-range integer rejects the call before the body runs),
// then hands over to the module that owns the behaviour.
//
// Threading: sync commands run on the main thread; async ones answer from a
// worker thread.

#include "shell/app.h"
#include "shell/framework/application.h"
#include "shell/framework/dispatcher.h"

namespace zelvo {

// `handle` reaches the running application and carries terminal events.
void register_commands(framework::Dispatcher& dispatcher, ShellApp& app, framework::AppHandle& handle);

}  // namespace zelvo
