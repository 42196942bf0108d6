#pragma once
// Assembles the application: services, managed state, the handler of the launcher's own
// commands, then builds it from the context and runs the event loop.
#include <functional>
#include <memory>
#include <vector>

#include "host/app/app_handle.hh"
#include "host/app/context.hh"
#include "host/app/invoke.hh"
#include "host/app/service.hh"
#include "host/app/state.hh"

namespace host {

class Backend;

class Builder {
 public:
  Builder();
  Builder& service(std::unique_ptr<Service> service);
  template <class T>
  host::Result<void> manage(std::shared_ptr<T> value) {
    return state_.manage(std::move(value));
  }
  Builder& invoke_handler(InvokeHandler handler);

  // Builds the application and runs its event loop; returns the exit code, or the host's
  // error when it cannot build or run. The web view backend defines it: it brings the engine
  // and the host's core services, and hands both to run_on().
  host::Result<int> run(Context context);

  // The engine-neutral part of run(): the core services join the registered ones, the window
  // of the context is made on `backend` and its loop runs on the calling thread until it ends.
  // What it builds is never destroyed: task threads may outlive the loop.
  host::Result<int> run_on(Backend& backend, Context context, std::vector<std::unique_ptr<Service>> core_services);

 private:
  std::vector<std::unique_ptr<Service>> services_;
  StateRegistry state_;
  InvokeHandler handler_;
};

}  // namespace host
