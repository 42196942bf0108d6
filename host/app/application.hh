#pragma once
// The running application: routes each call from a page to a service (through the
// permission check) or to the launcher's handler, and owns state, services and the runtime.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/app/app_handle.hh"
#include "host/app/invoke.hh"
#include "host/app/main_thread.hh"
#include "host/app/permissions.hh"
#include "host/app/service.hh"

namespace host {

// How the backend reaches the pages: script delivery of channel messages and events.
class PageSink {
 public:
  virtual ~PageSink() = default;
  virtual void deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& json) = 0;
  virtual void deliver_event(const std::string& event, const std::string& payload_json) = 0;
  virtual void quit(int code) = 0;
};

class Application : public AppHandle {
 public:
  Application(Context context, std::vector<std::unique_ptr<Service>> services, StateRegistry state,
              InvokeHandler handler);
  ~Application() override;

  // Runs on the main thread for every call a page makes.
  void handle_invoke(Invoke call, const CallOrigin& origin);

  void set_page_sink(PageSink* sink) { sink_ = sink; }
  // The backend's event loop, through which channel messages, events and the exit reach the page.
  void set_main_thread(MainThread* main_thread) { main_thread_ = main_thread; }
  void add_window(Window* window);
  void setup_services();
  void exit_services();
  std::string page_scripts() const;

  // AppHandle
  const Context& context() const override { return context_; }
  Runtime& runtime() override { return runtime_; }
  const StateRegistry& state() const override { return state_; }
  ResourceTable& resources() override { return resources_; }
  Window* window(const std::string& label) override;
  Channel channel(std::uint64_t id) override;
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void exit(int code) override;

 protected:
  host::Result<std::filesystem::path> locate_directory(BaseDirectory directory) const override;

 private:
  void post_to_main(std::function<void()> fn);

  Context context_;
  // Before the services and the runtime, so that it outlives every worker and service that
  // may still reach it while they are torn down.
  ResourceTable resources_;
  std::vector<std::unique_ptr<Service>> services_;
  std::map<std::string, Service*> by_name_;
  StateRegistry state_;
  InvokeHandler handler_;
  Runtime runtime_;
  PageSink* sink_ = nullptr;
  MainThread* main_thread_ = nullptr;
  std::map<std::string, Window*> windows_;
};

// Splits "plugin:SERVICE|COMMAND"; false when the identifier has no service prefix.
bool split_service_identifier(const std::string& identifier, std::string& service, std::string& command);

}  // namespace host
