#pragma once
// Calls one command of a service the way the host does after the permission check, and waits
// for its one reply.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "host/app/service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/scratch_dir.hh"

namespace host::testing {

// One handle for the whole test process, with its data folder at `root`/data and its
// temporary folder at `root`/tmp; each test empties them in its set-up. (Handles are not
// made and dropped per test: the runtime's workers outlive their handle.)
inline FakeAppHandle& process_app_handle(const std::filesystem::path& root) {
  static const std::filesystem::path first_root = root;
  static FakeAppHandle* handle = new FakeAppHandle(root / "data", root / "tmp");
  EXPECT_EQ(root, first_root) << "one test process has one handle, with one root";
  return *handle;
}

// A root for process_app_handle that lasts as long as the handle, the whole test process: a
// scratch folder, emptied by each call (a test's set-up).
inline const std::filesystem::path& emptied_process_root() {
  static const ScratchDir root;
  for (const auto& entry : std::filesystem::directory_iterator(root.path())) std::filesystem::remove_all(entry.path());
  return root.path();
}

// `request.command` is the full identifier, "plugin:NAME|COMMAND"; `scope` is what the
// permission check would have granted. Starts the call and gives its reply to come; a command
// the service does not know is answered at once.
inline std::future<Reply> start_service_call(Service& service, AppHandle& app, InvokeRequest request,
                                             const ResolvedScope& scope = {}) {
  auto promise = std::make_shared<std::promise<Reply>>();
  auto future = promise->get_future();
  const std::string identifier = request.command;
  Invoke call{std::move(request), Responder([promise](bool ok, std::string body) {
                promise->set_value(Reply{ok, std::move(body)});
              })};
  std::string command = identifier.substr(identifier.find('|') + 1);
  if (!service.handle(command, call, scope, app)) {
    auto unknown = std::make_shared<std::promise<Reply>>();
    unknown->set_value(Reply{false, "unknown command " + command});
    return unknown->get_future();
  }
  return future;
}

inline std::future<Reply> start_service_call(Service& service, AppHandle& app, const std::string& identifier,
                                             nlohmann::json args, const ResolvedScope& scope = {}) {
  InvokeRequest request;
  request.command = identifier;
  request.args = std::move(args);
  return start_service_call(service, app, std::move(request), scope);
}

// The reply of a started call, or a failure of the test when none came within 10 seconds.
inline Reply reply_of(std::future<Reply>& reply, const std::string& identifier) {
  if (reply.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << identifier << " never answered";
    return Reply{false, "no reply"};
  }
  return reply.get();
}

// Calls and waits for the one reply.
inline Reply call_service(Service& service, AppHandle& app, InvokeRequest request, const ResolvedScope& scope = {}) {
  const std::string identifier = request.command;
  auto reply = start_service_call(service, app, std::move(request), scope);
  return reply_of(reply, identifier);
}

inline Reply call_service(Service& service, AppHandle& app, const std::string& identifier, nlohmann::json args,
                          const ResolvedScope& scope = {}) {
  InvokeRequest request;
  request.command = identifier;
  request.args = std::move(args);
  return call_service(service, app, std::move(request), scope);
}

}  // namespace host::testing
