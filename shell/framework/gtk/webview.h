#pragma once
// The WebKit side of the backend: the web context with the zelvo:// scheme
// serving embedded assets, and web views wired to the command bridge.
//
// Threading: main thread only.

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/framework/application.h"

namespace zelvo::framework::gtk {

// Answers one bridge invocation: (web view, command, args, reply).
using BridgeHandler = std::function<void(WebKitWebView*, const std::string&, const nlohmann::json&, Reply)>;

class WebHost {
 public:
  WebHost(const AppContextConfig& config, const std::optional<std::filesystem::path>& data_dir, bool automation);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  // A web view with the bridge; `controlled` makes it usable by WebDriver.
  WebKitWebView* create_view(BridgeHandler handler);
  void load_entry(WebKitWebView* view, const std::string& entry_path);
  void emit(WebKitWebView* view, const std::string& event, const nlohmann::json& payload);
  // The view WebDriver's first browsing context should use.
  void set_automation_view(WebKitWebView* view) { automation_view_ = view; }

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer self);
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer binding);

  const AppContextConfig& config_;
  std::string csp_;
  std::string key_;
  bool automation_;
  WebKitWebContext* context_ = nullptr;
  WebKitWebView* automation_view_ = nullptr;
};

}  // namespace zelvo::framework::gtk
