#pragma once
// A host service answers the "plugin:NAME|COMMAND" calls that pass the permission check.
#include <string>

#include "host/app/arguments.hh"  // every service reads its call's arguments
#include "host/app/invoke.hh"
#include "host/app/permissions.hh"
#include "host/app/reply.hh"

namespace host {

class AppHandle;

class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;  // "fs", "store", ...

  // Called once the application exists, before the window loads its page.
  virtual void setup(AppHandle&) {}

  // Called on the main thread after the check passed. Must answer `call.responder`
  // exactly once, now or later from any thread (long work goes to app.runtime()).
  // Returns false when the service has no such command; the host then answers
  // "Command <identifier> not found".
  virtual bool handle(const std::string& command, Invoke& call, const ResolvedScope& scope, AppHandle& app) = 0;

  // Called when the event loop has ended, before the process exits.
  virtual void on_exit(AppHandle&) {}

  // Script run in every page of the interface at document start, after the bridge.
  virtual std::string page_script() const { return {}; }
};

}  // namespace host
