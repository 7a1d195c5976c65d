#pragma once
// The exit flag: true while the application is leaving or preparing an
// update install / app-mode restart. Registered as a managed state.

namespace zelvo {

struct AppExitState {
  bool exiting = false;
};

}  // namespace zelvo
