#pragma once
// Host-side objects that a page holds by number (a loaded store, an open file). Each
// application owns one table, reached through its handle; the numbers are never reused
// within it, so a stale number from an old page finds nothing.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/base/result.hh"

namespace host {

using ResourceId = std::uint32_t;

class Resource {
 public:
  virtual ~Resource() = default;
  // Called once when the page closes the number; the object lives on while others hold it.
  virtual void close() {}
};

class ResourceTable {
 public:
  ResourceId add(std::shared_ptr<Resource> resource);
  std::shared_ptr<Resource> find(ResourceId rid) const;
  template <class T>
  std::shared_ptr<T> get(ResourceId rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }
  // Removes the number; "resource id N is not open" when nothing holds it.
  host::Result<void> close(ResourceId rid);

 private:
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::map<ResourceId, std::shared_ptr<Resource>> resources_;
};

// Reads a `rid` argument: a non-negative integer that fits the id type.
host::Result<ResourceId> resource_id_arg(const nlohmann::json& args, const std::string& command,
                                         const std::string& key = "rid");

}  // namespace host
