/*
 * Hosts the WebKit side of the shell: one web context per WebHost that answers the kScheme scheme
 * from the configured embedded assets, and web views whose pages call native code through a script
 * message handler checked against a per-host key. The constructor registers the scheme, and
 * automation when asked, before create_view can use the context. A bridge message goes through
 * on_bridge_message to the view's BridgeHandler, and its answer comes back by an idle callback on
 * the default main context. emit sends events the other way, into the page.
 */
#include "shell/framework/gtk/webview.h"

#include <libsoup/soup.h>

#include <memory>

#include "shell/framework/bridge.h"
#include "shell/framework/gtk/page_guard.h"
#include "shell/framework/rendering.h"

namespace zelvo::framework::gtk {
namespace {

constexpr const char* kScheme = "zelvo";

// What a view's bridge needs when a message arrives.
struct BridgeBinding {
  // Checked on every message: the view's current URI, not anything in the message, decides whether
  // the bridge answers.
  WebKitWebView* view;
  std::string key;
  // Gets the parsed command and a callback that may run later, on any thread.
  BridgeHandler handler;
};

// Whatever the result holds, the page receives one string, the text from bridge_answer.
void answer(WebKitScriptMessageReply* reply, JSCContext* context, const CommandResult& result) {
  std::string text = bridge_answer(result);
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

// With a data directory, data and cache go into its subdirectories, e.g. /var/app gives
// /var/app/data and /var/app/cache; without one, a default context is created.
WebHost::WebHost(const AppContextConfig& config, const std::optional<std::filesystem::path>& data_dir, bool automation)
    : config_(config), csp_(config.csp.to_string()), key_(make_bridge_key()), automation_(automation) {
  choose_webview_renderer();
  if (data_dir) {
    std::string data = (*data_dir / "data").string();
    std::string cache = (*data_dir / "cache").string();
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new();
  }
  // The host is the callback's user data with no destroy function, so it must outlive any request
  // the context serves.
  webkit_web_context_register_uri_scheme(context_, kScheme, on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Pages on the scheme count as secure contexts, and its resources may be fetched across origins
  // under CORS.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (automation_) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }
}

WebHost::~WebHost() { g_object_unref(context_); }

// Serves only URIs that pass is_app_page, then percent-decodes the path and looks it up, e.g.
// /a%20b.css resolves as /a b.css; either failure ends the request with G_IO_ERROR_NOT_FOUND.
void WebHost::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_app_page(uri ? uri : "")) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host in %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  // An escaped NUL such as %00 makes the unescape return null, and the lookup then falls back to
  // /.
  char* path = g_uri_unescape_string(raw_path ? raw_path : "/", nullptr);
  // With no asset table every path is not found; the decoded path is freed only after resolve has
  // used it.
  const Asset* asset = host->config_.assets ? host->config_.assets->resolve(path ? path : "/") : nullptr;
  g_free(path);
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no entry document");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes are read in place with no destroy function, so they must stay valid while WebKit
  // reads the response.
  GInputStream* stream = g_memory_input_stream_new_from_data(asset->data, static_cast<gssize>(asset->size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  // Entity tags are quoted strings, so a hash abc is sent with its surrounding quotes.
  std::string etag = "\"" + std::string(asset->sha256) + "\"";
  soup_message_headers_append(headers, "ETag", etag.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Only HTML carries the policy and no-cache, so each page load revalidates under the current
  // policy; other assets keep default caching.
  if (is_html(asset->mime)) {
    soup_message_headers_append(headers, "Content-Security-Policy", host->csp_.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void WebHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  auto* host = static_cast<WebHost*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, host->config_.identity.product_name.c_str());
  webkit_application_info_set_version(info, 0, 2, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

WebKitWebView* WebHost::on_automation_view(WebKitAutomationSession*, gpointer self) {
  // The driver drives the application's own window rather than a new one.
  return static_cast<WebHost*>(self)->automation_view_;
}

// Every path returns TRUE, meaning the reply is handled here, either at once or later; a message
// that is not a string is parsed as empty text.
gboolean WebHost::on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) {
  auto* binding = static_cast<BridgeBinding*>(data);
  JSCContext* context = jsc_value_get_context(value);
  const char* page = webkit_web_view_get_uri(binding->view);
  if (!is_app_page(page ? page : "")) {
    answer(reply, context, CommandResult::failure("the bridge only serves the application's own pages"));
    return TRUE;
  }
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::string error;
  auto request = parse_bridge_request(text ? text : "", binding->key, &error);
  g_free(text);
  if (!request) {
    answer(reply, context, CommandResult::failure(error));
    return TRUE;
  }
  // The answer may come later and from another thread: keep what it needs alive
  // and deliver it on the main thread.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto pending = std::shared_ptr<WebKitScriptMessageReply>(reply, [context](WebKitScriptMessageReply* r) {
    webkit_script_message_reply_unref(r);
    g_object_unref(context);
  });
  // Since the callback may run on any thread, it only packs the result into a Delivery queued on
  // the default main context; answer runs there once, and the destroy function frees the Delivery
  // and its copy of pending.
  binding->handler(binding->view, request->cmd, request->args, [pending, context](CommandResult result) {
    struct Delivery {
      std::shared_ptr<WebKitScriptMessageReply> reply;
      JSCContext* context;
      CommandResult result;
    };
    auto* delivery = new Delivery{pending, context, std::move(result)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer queued) -> gboolean {
          auto* d = static_cast<Delivery*>(queued);
          answer(d->reply.get(), d->context, d->result);
          return G_SOURCE_REMOVE;
        },
        delivery, [](gpointer queued) { delete static_cast<Delivery*>(queued); });
  });
  return TRUE;
}

// Each view gets its own content manager with the key-bearing bootstrap script, injected into the
// top frame at document start so it runs before the page's own scripts. The BridgeBinding lives as
// long as the signal connection and is deleted by its destroy notify.
WebKitWebView* WebHost::create_view(BridgeHandler handler) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bootstrap_script(key_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName, nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, "is-controlled-by-automation", automation_, nullptr));
  auto* binding = new BridgeBinding{view, key_, std::move(handler)};
  g_signal_connect_data(content, "script-message-with-reply-received::zelvo", G_CALLBACK(on_bridge_message), binding,
                        [](gpointer data, GClosure*) { delete static_cast<BridgeBinding*>(data); },
                        GConnectFlags(0));
  g_object_unref(content);  // the view keeps it
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  guard_page(view);
  return view;
}

void WebHost::load_entry(WebKitWebView* view, const std::string& entry_path) {
  // The entry /index.html loads the origin root; any other path is appended as given, e.g.
  // /about.html gives kAppOrigin followed by /about.html.
  std::string uri = std::string(kAppOrigin) + (entry_path == "/index.html" ? "/" : entry_path);
  webkit_web_view_load_uri(view, uri.c_str());
}

void WebHost::emit(WebKitWebView* view, const std::string& event, const nlohmann::json& payload) {
  // Passed as arguments, not spliced into source: see kEventFunctionBody.
  std::string text = event_payload_text(payload);
  // Packs the event name and the serialized payload into an a{sv} dictionary, whose keys reach the
  // function body as the parameters event and payload.
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(text.c_str()));
  // The arguments stay ours (transfer none): a floating variant passed straight in is never freed,
  // and would leak every event's payload.
  GVariant* packed = g_variant_ref_sink(g_variant_builder_end(&arguments));
  // Fire and forget: there is no cancellable and no callback, so a failure inside the page is not
  // reported back.
  webkit_web_view_call_async_javascript_function(view, kEventFunctionBody, -1, packed, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
  g_variant_unref(packed);
}

}  // namespace zelvo::framework::gtk
