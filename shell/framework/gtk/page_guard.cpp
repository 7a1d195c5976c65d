/*
 * Attaches navigation policy and file-drop handling to a WebKitWebView. Each navigation and
 * new-window request is judged by decide_navigation. Allowed navigations proceed in place, every
 * other request is ignored, and OpenExternally ones are handed to the desktop's default handler.
 * drag-drop and drag-data-received share one heap DropTracker per view, keyed by drag context, and
 * whichever signal completes the pair sends a single drag-drop event with the local paths and the
 * drop point. The tracker is freed when the drag-drop connection goes away.
 */
#include "shell/framework/gtk/page_guard.h"

#include <cstdio>
#include <vector>

#include "common/desktop_log.h"
#include "shell/framework/bridge.h"
#include "shell/framework/navigation.h"

namespace zelvo::framework::gtk {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* raw_uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing URI is judged as an empty string.
  const std::string uri = raw_uri ? raw_uri : "";
  // Whether a user gesture started the navigation is passed on to the verdict.
  NavigationVerdict verdict = decide_navigation(uri, webkit_navigation_action_is_user_gesture(action));
  // A new window is never opened inside the app, even for its own pages.
  if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  std::string error;
  // A failure to open externally is only logged; the navigation stays ignored.
  if (verdict == NavigationVerdict::OpenExternally && !launch_default_for_uri(uri, &error)) {
    log_line("failed to open link: " + error);
  }
  return TRUE;
}

// WebKit fetches a drag's data while the pointer moves over the view, so by
// the drop the file list is usually known already; otherwise it arrives
// just after. One drop gives one event.
struct DropTracker {
  // Ties a fresh tracker to `context`, which discards paths and drop state left over from an
  // earlier drag.
  static DropTracker starting(GdkDragContext* context) {
    DropTracker fresh;
    fresh.context = context;
    return fresh;
  }
  GdkDragContext* context = nullptr;  // identity only, never dereferenced
  std::vector<std::string> paths;
  bool dropped = false;
  double x = 0, y = 0;
};

void deliver_drop(WebKitWebView* view, DropTracker& drop) {
  // Waits until both the drop and a non-empty file list have arrived. A drop carrying no file
  // paths sends nothing.
  if (!drop.dropped || drop.paths.empty()) return;
  nlohmann::json payload = {{"paths", drop.paths}, {"position", {{"x", drop.x}, {"y", drop.y}}}};
  std::string script = event_script(kDragDropEvent, payload);
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  // Reset after sending, so a later signal for the same drag starts fresh and cannot send the
  // event twice.
  drop = {};
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                           guint, gpointer self) {
  auto& drop = *static_cast<DropTracker*>(self);
  gchar** uris = gtk_selection_data_get_uris(data);
  // Drags that carry no URI list leave the tracker untouched.
  if (!uris) return;
  if (drop.context != context) drop = DropTracker::starting(context);
  // Data can arrive more than once while hovering, so each arrival replaces the list instead of
  // adding to it.
  drop.paths.clear();
  for (gchar** uri = uris; *uri; ++uri) {
    // URIs that are not local files yield null and are skipped.
    if (gchar* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
      drop.paths.emplace_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  deliver_drop(WEBKIT_WEB_VIEW(widget), drop);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint, gpointer self) {
  auto& drop = *static_cast<DropTracker*>(self);
  if (drop.context != context) drop = DropTracker::starting(context);
  drop.dropped = true;
  drop.x = x;
  drop.y = y;
  deliver_drop(WEBKIT_WEB_VIEW(widget), drop);
  return FALSE;  // WebKit still runs the page's own drop handling
}

}  // namespace

bool launch_default_for_uri(const std::string& uri, std::string* error) {
  GError* failure = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure)) return true;
  // Reports GLib's message, or "unknown error" when no GError was set.
  if (error) *error = failure ? failure->message : "unknown error";
  if (failure) g_error_free(failure);
  return false;
}

void guard_page(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // One tracker per view, shared by both handlers.
  auto* drop = new DropTracker;
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), drop);
  // Only this connection's destroy notify frees the tracker. The drag-data-received connection has
  // none, so the tracker is freed once.
  g_signal_connect_data(view, "drag-drop", G_CALLBACK(on_drag_drop), drop,
                        [](gpointer data, GClosure*) { delete static_cast<DropTracker*>(data); }, GConnectFlags(0));
}

}  // namespace zelvo::framework::gtk
