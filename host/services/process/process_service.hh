#pragma once
// The process restart service ("plugin:process|restart"): ends the event loop and starts the
// launcher again once this process has finished its own ending (the settings store written).
#include <functional>
#include <memory>

#include "host/app/service.hh"
#include "host/base/result.hh"

namespace host {

struct Relauncher {
  // Can the program be started again? Asked when the page calls, so that it hears a failure.
  std::function<host::Result<void>()> check;
  // Starts it; called when the event loop has ended.
  std::function<host::Result<void>()> start;
};

// Without a relauncher: the running program with its own arguments (tests give another).
std::unique_ptr<Service> make_process_service(Relauncher relauncher = {});

}  // namespace host
