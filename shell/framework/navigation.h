#pragma once
// What the main webview does with a navigation: the application never leaves
// its own pages. Links the user follows to the web or to mail go to the
// desktop's handlers; everything else (file:// of a dropped file, a script
// setting location, a redirect) is refused.
//
// Threading: pure functions.

#include <string>

namespace zelvo::framework {

enum class NavigationVerdict { Allow, OpenExternally, Refuse };

// `user_initiated`: the navigation comes from a click or key press, not from
// a script or a frame loading on its own.
NavigationVerdict decide_navigation(const std::string& uri, bool user_initiated);

// Event the page hears when files are dropped on the window; payload
// {"paths": [local paths], "position": {"x", "y"}} (the drop point in the
// webview's logical pixels).
inline constexpr const char* kDragDropEvent = "zelvo://drag-drop";

}  // namespace zelvo::framework
