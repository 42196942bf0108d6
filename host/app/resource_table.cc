/*
 * Keeps a page's resources in a mutex-guarded map from increasing ids. add hands out the next id,
 * and find looks one up. close removes the entry under the lock, then calls the resource's close
 * outside it. resource_id_arg checks a JSON argument as such an id.
 */
#include "host/app/resource_table.hh"

#include <limits>

#include "host/app/arguments.hh"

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
  // Unknown or already closed ids give nullptr rather than an error.
  return it == resources_.end() ? nullptr : it->second;
}

host::Result<void> ResourceTable::close(ResourceId rid) {
  std::shared_ptr<Resource> resource;
  {
    std::lock_guard lock(mutex_);
    auto it = resources_.find(rid);
    if (it == resources_.end()) return host::fail("resource id " + std::to_string(rid) + " is not open");
    resource = std::move(it->second);
    // Erasing under the lock means a second close of the same id fails, so each entry's close runs
    // once.
    resources_.erase(it);
  }
  // Outside the lock: closing may take a while (a file flushed) and must not block other calls.
  resource->close();
  return {};
}

host::Result<ResourceId> resource_id_arg(const nlohmann::json& args, const std::string& command,
                                         const std::string& key) {
  auto value = required_arg(args, command, key);
  if (!value) return host::fail(value.error());
  const nlohmann::json& rid = **value;
  // Checks both kinds of JSON integer: -1 and 4294967296 are refused, while 7 fits.
  bool fits = (rid.is_number_unsigned() && rid.get<std::uint64_t>() <= std::numeric_limits<ResourceId>::max()) ||
              (rid.is_number_integer() && rid.get<std::int64_t>() >= 0 &&
               rid.get<std::int64_t>() <= std::numeric_limits<ResourceId>::max());
  if (!fits) return host::fail(invalid_args(key, command, invalid_type(rid, "u32")));
  return static_cast<ResourceId>(rid.get<std::uint64_t>());
}

}  // namespace host
