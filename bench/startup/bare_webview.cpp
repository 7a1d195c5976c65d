// The baseline of the start-up benchmark: the least a GTK 3 + WebKitGTK 4.1
// program needs to show the front end. One window with the shell's title and
// size, one web view, the same embedded files served through the same custom
// scheme, and the same renderer choice for this machine (without a GPU the
// DMABUF renderer shows nothing at all under Xvfb). No bridge, no tray, no
// server.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/framework/assets.h"
#include "shell/framework/rendering.h"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const auto* asset = zelvo::framework::embedded_assets().resolve(path ? path : "/");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->size), mime.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  zelvo::framework::choose_webview_renderer();
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "zelvo", serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "zelvo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "zelvo");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Zelvo Agent");
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 960);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "zelvo://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
