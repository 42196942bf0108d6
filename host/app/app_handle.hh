#pragma once
// The application handle: what commands and services may ask of the running host.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/app/base_directory.hh"
#include "host/app/channel.hh"
#include "host/app/context.hh"
#include "host/app/resource_table.hh"
#include "host/app/runtime.hh"
#include "host/app/state.hh"
#include "host/app/window.hh"
#include "host/base/result.hh"

namespace host {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual const Context& context() const = 0;
  virtual Runtime& runtime() = 0;
  virtual const StateRegistry& state() const = 0;
  template <class T>
  std::shared_ptr<T> state_of() const {
    return state().get<T>();
  }
  // The objects the pages hold by number; every service of this application shares it.
  virtual ResourceTable& resources() = 0;

  // The base folder, lexically normal: the application data folder is the platform's data
  // folder joined with the identifier.
  host::Result<std::filesystem::path> base_directory(BaseDirectory directory) const;
  // Resolves `path` against the base folder when one is given (an absolute `path` stays as it
  // is), else against the current folder, and normalises the result.
  host::Result<std::filesystem::path> resolve_path(const std::filesystem::path& path,
                                                   std::optional<BaseDirectory> base) const;

  virtual Window* window(const std::string& label) = 0;
  virtual Channel channel(std::uint64_t id) = 0;
  // Delivers an event to every page; thread-safe.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Ends the event loop; the process then exits with `code`.
  virtual void exit(int code) = 0;

 protected:
  // Where the backend finds the folder, as the platform gives it; base_directory() normalises it.
  virtual host::Result<std::filesystem::path> locate_directory(BaseDirectory directory) const = 0;
};

}  // namespace host
