#pragma once
// Keeps a web view on the application's own pages: navigations are decided
// by decide_navigation (links to the web and to mail open in the desktop's
// handlers), and files dropped on the view reach the page as the
// kDragDropEvent event instead of being opened in place of the app.
//
// Threading: main thread only.

#include <webkit2/webkit2.h>

#include <string>

namespace zelvo::framework::gtk {

// Hands a URI to the desktop's default handler; the error text on failure.
bool launch_default_for_uri(const std::string& uri, std::string* error);

// Wires the guard to `view` for the view's lifetime.
void guard_page(WebKitWebView* view);

}  // namespace zelvo::framework::gtk
