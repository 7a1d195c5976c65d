#pragma once
// Scheduling of the calling thread.

namespace zelvo::platform {

// Lets the calling thread yield the processor to the rest of the app when the
// machine is busy: for background work such as pumping a terminal's output,
// which must not starve the window that draws it. Failures are ignored (the
// thread then keeps its priority).
void lower_current_thread_priority();

}  // namespace zelvo::platform
