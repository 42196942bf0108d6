#include "host/app/resource_table.hh"

#include <limits>

#include "host/app/invoke.hh"

namespace host {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard lock(mutex_);
  ResourceId rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(ResourceId rid) const {
  std::lock_guard lock(mutex_);
  auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

tilvex::Result<void> ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return tilvex::fail("resource id " + std::to_string(rid) + " is not open");
    resource = std::move(it->second);
    resources_.erase(it);
  }
  // Outside the lock: closing may take a while (a file flushed) and must not block other calls.
  resource->close();
  return {};
}

tilvex::Result<ResourceId> resource_id_arg(const nlohmann::json& args, const std::string& command,
                                           const std::string& key) {
  auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return tilvex::fail(invalid_args(key, command, "command " + command + " missing required key " + key));
  bool fits = (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) ||
              (it->is_number_integer() && it->get<std::int64_t>() >= 0 &&
               it->get<std::int64_t>() <= std::numeric_limits<ResourceId>::max());
  if (!fits)
    return tilvex::fail(invalid_args(key, command, "invalid type: " + describe_json_value(*it) + ", expected u32"));
  return static_cast<ResourceId>(it->get<std::uint64_t>());
}

}  // namespace host
