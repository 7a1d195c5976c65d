#pragma once
// Sends a named event with a JSON payload to every open window's page, where
// window.__ZELVO__.listen(name, handler) receives it.
//
// Threading: emit() may be called from any thread; implementations hop to the
// main thread before touching a webview.

#include <string>

#include <nlohmann/json.hpp>

namespace zelvo::framework {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
};

}  // namespace zelvo::framework
