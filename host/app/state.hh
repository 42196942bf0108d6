/*
 * Holds at most one shared object per exact static type, set once by manage and fetched by get.
 */
#pragma once
// Managed state, kept by type.
#include <any>
#include <map>
#include <memory>
#include <string>
#include <typeindex>

#include "host/base/result.hh"

namespace host {

std::string type_full_name(const std::type_info& type);

class StateRegistry {
 public:
  template <class T>
  host::Result<void> manage(std::shared_ptr<T> value) {
    // The key is the exact T, so managing a Derived and asking get<Base>() finds nothing.
    auto key = std::type_index(typeid(T));
    if (values_.count(key) != 0)
      return host::fail("state for type '" + type_full_name(typeid(T)) + "' is already being managed");
    values_.emplace(key, std::static_pointer_cast<void>(std::move(value)));
    return {};
  }
  template <class T>
  std::shared_ptr<T> get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  // shared_ptr<void> keeps the deleter of the original pointer, so stored objects are destroyed as
  // their real type.
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace host
