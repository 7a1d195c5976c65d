#include "shell/platform/thread_priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelvo::platform {

void lower_current_thread_priority() {
  // On Linux a nice value set for a thread id applies to that thread alone.
  // Ten steps: still about a tenth of a busy processor, far more than output needs.
  const auto thread = static_cast<id_t>(::gettid());
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, thread);
  if (errno != 0) return;
  ::setpriority(PRIO_PROCESS, thread, std::min(nice + 10, 19));
}

}  // namespace zelvo::platform
