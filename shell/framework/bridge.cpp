/*
 * Builds both ends of the page-to-shell command channel. make_bridge_key makes a key per launch,
 * and it is spliced into the bootstrap script, whose invoke posts {key, cmd, args} to the message
 * handler. parse_bridge_request accepts only objects with that exact key and a string command, and
 * bridge_answer formats the result that resolves or rejects the page's promise. Events travel the
 * other way through event_script, or through event_payload_text with the header's function body,
 * into the page's __emit. __emit calls each listener of that event name and logs any exception a
 * listener throws instead of stopping the rest.
 */
#include "shell/framework/bridge.h"

#include <fstream>
#include <random>

namespace zelvo::framework {
namespace {

// Page-side bridge. Kept in one piece so that the front end can read the
// contract in one place.
constexpr const char* kBootstrap = R"JS(
/*
 * Zelvo desktop bridge (injected by the shell at document start).
 *
 *   window.__ZELVO__.invoke(cmd, args?) -> Promise<any>
 *       Resolves with the command's JSON result; rejects with the error text (a string).
 *   window.__ZELVO__.listen(event, handler) -> Promise<() => void>
 *       handler receives { event, payload }; the resolved function unlistens.
 *
 * The shell's own commands (get_server_url, set_app_zoom, get_app_mode, ...) are
 * always callable. Framework and plugin commands are named "plugin:<facility>|<command>"
 * and are checked against the window's allow-list; those the shell implements:
 *
 *   plugin:app|version, plugin:app|name, plugin:app|identifier,
 *   plugin:app|framework_version, plugin:app|bundle_type
 *   plugin:event|emit {event, payload}, plugin:event|emit_to {target, event, payload}
 *   plugin:window|close, minimize, toggle_maximize, internal_toggle_maximize,
 *       is_visible, is_maximized, is_minimized, is_focused, outer_position,
 *       outer_size, inner_size, scale_factor, title, get_all_windows,
 *       available_monitors, primary_monitor,
 *       request_user_attention {value: 1 | 2 | null}   (all take an optional {label})
 *   plugin:dialog|open {title?, defaultPath?, directory?, multiple?, filters?: [{name, extensions}]}
 *       -> path | path[] | null
 *   plugin:dialog|save {title?, defaultPath?, filters?} -> path | null
 *   plugin:dialog|message {message, title?, kind?: "info"|"warning"|"error"}
 *   plugin:notification|is_permission_granted -> true
 *   plugin:notification|request_permission, permission_state, check_permissions -> "granted"
 *   plugin:notification|notify {title, body?}, plugin:notification|show {title, body?}
 *   plugin:process|exit {code?}, plugin:process|restart
 *   plugin:shell|open {path}            (http, https and mailto links only)
 *   plugin:shell|execute {program: "binaries/vesper-sidecar", args: [...]}
 *       -> {code, signal, stdout, stderr}
 *
 * Events the shell emits on its own include "zelvo://drag-drop"
 * {paths: [...], position: {x, y}} when files are dropped on the window.
 */
(function () {
  "use strict";
  if (window.__ZELVO__ || !window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.zelvo) return;
  var key = "@KEY@";
  var channel = window.webkit.messageHandlers.zelvo;
  var listeners = new Map();

  function invoke(cmd, args) {
    var message;
    try {
      message = JSON.stringify({ key: key, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject("invalid args for command `" + cmd + "`: " + error);
    }
    return channel.postMessage(message).then(function (text) {
      var answer = JSON.parse(text);
      if (answer.ok) return answer.payload;
      throw answer.error;
    }, function (error) {
      throw String(error && error.message ? error.message : error);
    });
  }

  function listen(event, handler) {
    var name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    var entry = function (message) { handler(message); };
    listeners.get(name).add(entry);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (entry) {
      try { entry({ event: event, payload: payload }); } catch (error) { console.error(error); }
    });
  }

  Object.defineProperty(window, "__ZELVO__", {
    value: Object.freeze({ invoke: invoke, listen: listen, __emit: emit }),
    writable: false,
    configurable: false,
    enumerable: false
  });
})();
)JS";

}  // namespace

// Each of the 32 characters is a hex digit from a separate random_device draw reduced modulo 16,
// so each digit carries four bits.
std::string make_bridge_key() {
  std::random_device device;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += kDigits[device() % 16];
  return key;
}

// Only the first placeholder is replaced, and the five characters replaced are the placeholder's
// length.
std::string bootstrap_script(const std::string& key) {
  std::string script = kBootstrap;
  auto at = script.find("@KEY@");
  script.replace(at, 5, key);
  return script;
}

std::optional<BridgeRequest> parse_bridge_request(const std::string& text, const std::string& key, std::string* error) {
  auto fail = [error](const char* reason) -> std::optional<BridgeRequest> {
    if (error) *error = reason;
    return std::nullopt;
  };
  // Parsing with exceptions disabled yields a discarded value on bad text, which then fails the
  // object check just as an array does.
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return fail("malformed bridge message");
  auto sent_key = message.find("key");
  if (sent_key == message.end() || !sent_key->is_string() || sent_key->get<std::string>() != key) {
    return fail("bridge message without the page's key");
  }
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return fail("bridge message without a command name");
  // A missing args field becomes an empty object. A present one is kept whatever its JSON type,
  // and Args then treats a non-object as having no keys.
  BridgeRequest request{cmd->get<std::string>(), nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end()) request.args = *args;
  return request;
}

bool is_app_page(const std::string& uri) {
  std::string origin = std::string(kAppOrigin);
  // Comparing against the origin plus a slash keeps a host that merely starts with the same text,
  // such as a longer name after a dot, from passing.
  return uri == origin || uri.starts_with(origin + "/");
}

std::string bridge_answer(const CommandResult& result) {
  nlohmann::json answer = result.ok ? nlohmann::json{{"ok", true}, {"payload", result.value}}
                                    : nlohmann::json{{"ok", false}, {"error", result.error}};
  // Invalid UTF-8 in error texts or values is replaced rather than thrown. Non-ASCII stays
  // unescaped because the page reads the answer with JSON.parse.
  return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_payload_text(const nlohmann::json& payload) {
  // Uses the same output form as the answers; the text is passed as a string argument and parsed
  // by the page (see kEventFunctionBody).
  return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string event_script(const std::string& event, const nlohmann::json& payload) {
  auto dump = [](const nlohmann::json& value) {
    // ensure_ascii escapes every non-ASCII character, so line separators such as U+2028 cannot end
    // a string inside the evaluated script; quotes and backslashes are escaped as JSON always
    // does.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  // The guard makes the script do nothing on a page where the bootstrap did not install __ZELVO__.
  return "window.__ZELVO__ && window.__ZELVO__.__emit(" + dump(event) + ", " + dump(payload) + ");";
}

}  // namespace zelvo::framework
