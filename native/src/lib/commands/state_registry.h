#pragma once
// Process-wide managed states, registered once each at start-up and found by their type.
#include <cstdlib>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace zandrel {

class StateRegistry {
 public:
  // False when a state of this type is registered already.
  template <class T>
  bool manage(std::unique_ptr<T> state) {
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), nullptr);
    if (!inserted) return false;
    it->second = std::shared_ptr<void>(std::move(state));
    return true;
  }

  template <class T>
  T& get() const {
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) std::abort();  // registered at start-up before any call can arrive
    return *static_cast<T*>(it->second.get());
  }

 private:
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace zandrel
