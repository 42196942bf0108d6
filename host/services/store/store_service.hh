#pragma once
// The settings store service ("plugin:store|..."): key-value stores kept in JSON files of the
// application data folder, one store per resolved path for the whole process, written on
// `save`, a while after the last of a run of changes, and when the event loop ends.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/app/service.hh"
#include "host/services/store/save_timer.hh"

namespace host {

enum class StoreWrite { Save, Automatic, Exit };

struct StoreServiceOptions {
  // Called after each completed write of a store file, with the time the write began (tests
  // observe the writes through it).
  std::function<void(const std::filesystem::path& path, StoreWrite why, std::chrono::steady_clock::time_point began)>
      on_write;
  // When automatic writes fall due; the steady clock unless a test gives a hand-moved one.
  std::unique_ptr<SaveTimer> timer;
};

std::unique_ptr<Service> make_store_service(StoreServiceOptions options = {});

}  // namespace host
