#pragma once
// The shell facility's execute / spawn / kill for the page, limited to the
// sidecar scope of the static configuration: only "binaries/vesper-sidecar"
// with one "server" or "adapters" argument of the allowed forms.
//
//   plugin:shell|execute {program, args}  -> {code, signal, stdout, stderr}
//                                           (each stream keeps its first MiB)
//   plugin:shell|spawn   {program, args}  -> pid; events "shell-sidecar-output"
//                                           {pid, stream, line} and "shell-sidecar-exit" {pid, code, signal}
//   plugin:shell|kill    {pid}            -> null (only processes spawned here)
//
// Threading: commands run on the main thread; output arrives on reader threads
// and leaves through the event emitter.

#include "shell/framework/application.h"
#include "shell/framework/dispatcher.h"

namespace zelvo {

void register_sidecar_commands(framework::Dispatcher& dispatcher, framework::AppHandle& handle);

}  // namespace zelvo
