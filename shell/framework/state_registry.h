#pragma once
// Managed states looked up by type: one ManagedState<T> per registered T.
//
// Threading: manage() on the main thread during assembly only; get() from any
// thread afterwards (the map is never changed once the application runs).

#include <any>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

#include "shell/framework/managed_state.h"

namespace zelvo::framework {

class StateRegistry {
 public:
  // Registers T with an initial value; a second registration of T is ignored
  // (the first one wins, as the state is already visible to its users).
  template <class T>
  ManagedState<T>& manage(T initial = T{}) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)));
    if (inserted) it->second = std::make_shared<ManagedState<T>>(std::move(initial));
    return *std::any_cast<std::shared_ptr<ManagedState<T>>&>(it->second);
  }

  // Null when T was never registered.
  template <class T>
  ManagedState<T>* get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::any_cast<const std::shared_ptr<ManagedState<T>>&>(it->second).get();
  }

 private:
  std::map<std::type_index, std::any> states_;
};

}  // namespace zelvo::framework
