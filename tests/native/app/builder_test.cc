// The builder's engine-neutral run, on a backend that records what is asked of it.
#include "host/app/builder.hh"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/app/application.hh"
#include "host/app/backend.hh"
#include "host/app/log.hh"
#include "tests/native/support/no_window.hh"

namespace {

using Steps = std::vector<std::string>;

// The test's own thread is the loop: what is posted runs at once.
class InlineMainThread : public host::MainThread {
 public:
  // Runs the function right away, so anything posted runs before post returns.
  void post(std::function<void()> fn) override { fn(); }
  bool is_current() const override { return true; }
};

class RecordingPages : public host::PageSink {
 public:
  void deliver_channel(std::uint64_t, std::uint64_t, const std::string&) override {}
  // Each event is kept as its name, a space, then its payload text.
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    events.push_back(event + " " + payload_json);
  }
  void quit(int) override {}
  std::vector<std::string> events;
};

class RecordingBackend : public host::Backend {
 public:
  explicit RecordingBackend(Steps& steps) : steps_(steps) {}

  host::MainThread& main_thread() override { return main_thread_; }
  // A set refusal throws before anything is recorded. This is how the refusal test finds no steps
  // at all.
  host::BackendWindow make_window(host::Application& app, const host::WindowConfig& config) override {
    if (refusal) throw std::runtime_error(*refusal);
    steps_.push_back("window " + config.label);
    // Kept so that run_event_loop can hand the application to while_open. A loop without a window
    // first would have no application to hand over.
    app_ = &app;
    return {window_, pages};
  }
  void run_event_loop() override {
    steps_.push_back("loop");
    if (while_open) while_open(*app_);
  }
  // The test expects run_on to return this code.
  int exit_code() const override { return 3; }

  std::optional<std::string> refusal;
  std::function<void(host::Application&)> while_open;
  RecordingPages pages;

 private:
  Steps& steps_;
  InlineMainThread main_thread_;
  host::testing::NoWindow window_;
  host::Application* app_ = nullptr;
};

class RecordingService : public host::Service {
 public:
  RecordingService(std::string name, Steps& steps) : name_(std::move(name)), steps_(steps) {}
  std::string name() const override { return name_; }
  void setup(host::AppHandle& app) override {
    // Records whether window "main" already exists when the service is set up.
    steps_.push_back("setup " + name_ + (app.window("main") != nullptr ? " beside its window" : " alone"));
  }
  // Claims no call, so own_command goes through to the builder's handler.
  bool handle(const std::string&, host::Invoke&, const host::ResolvedScope&, host::AppHandle&) override {
    return false;
  }
  void on_exit(host::AppHandle&) override { steps_.push_back("exit " + name_); }

 private:
  std::string name_;
  Steps& steps_;
};

host::Context one_window() {
  host::Context context;
  context.identifier = "net.tilvex.test";
  // A default window config; the expected steps show its label as main.
  context.windows.push_back(host::WindowConfig{});
  return context;
}

std::vector<std::unique_ptr<host::Service>> core_services(Steps& steps) {
  std::vector<std::unique_ptr<host::Service>> services;
  services.push_back(std::make_unique<RecordingService>("core", steps));
  return services;
}

// steps_ is declared before backend_ so that the backend's reference points at a constructed
// vector.
class BuilderRun : public ::testing::Test {
 protected:
  BuilderRun() {
    builder_.service(std::make_unique<RecordingService>("registered", steps_));
    builder_.invoke_handler([this](host::Invoke& call, host::AppHandle&) {
      steps_.push_back("handler " + call.command);
      return true;
    });
    (void)builder_.manage(std::make_shared<int>(7));
  }

  Steps steps_;
  RecordingBackend backend_{steps_};
  host::Builder builder_;
};

TEST_F(BuilderRun, MakesTheWindowSetsUpTheServicesRunsTheLoopAndEndsTheServices) {
  host::configure_logging({host::LogSink::Webview});
  int managed = 0;
  backend_.while_open = [&](host::Application& app) {
    host::log_info("test", "while the window is open");
    managed = *app.state_of<int>();
    host::Invoke call;
    call.command = "own_command";
    host::CallOrigin origin;
    origin.local = true;
    origin.window_label = "main";
    app.handle_invoke(std::move(call), origin);
  };
  // The expected steps show the registered service set up before the core one, both after the
  // window and before the loop. The services end in that same order once the loop returns.
  auto ran = builder_.run_on(backend_, one_window(), core_services(steps_));
  // A record after the loop has no page left to go to.
  host::log_info("test", "after the window closed");
  // Restores the default sinks so later tests do not send records to the webview.
  host::configure_logging({host::LogSink::Stdout, host::LogSink::Stderr});

  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(*ran, 3);
  EXPECT_EQ(steps_, (Steps{"window main", "setup registered beside its window", "setup core beside its window", "loop",
                           "handler own_command", "exit registered", "exit core"}));
  EXPECT_EQ(managed, 7);
  // Only the record made while the window was open reaches the page.
  ASSERT_EQ(backend_.pages.events.size(), 1u);
  EXPECT_TRUE(backend_.pages.events[0].starts_with("log://log {\"level\":3,\"message\":\""))
      << backend_.pages.events[0];
  EXPECT_NE(backend_.pages.events[0].find("[test][INFO] while the window is open"), std::string::npos);
}

TEST_F(BuilderRun, RefusesWhatCannotBeShownBeforeAnyServiceStarts) {
  host::Context no_window = one_window();
  no_window.windows.clear();
  // No window is refused before the backend is asked for one.
  auto refused = builder_.run_on(backend_, std::move(no_window), core_services(steps_));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "the application context defines no window");

  backend_.refusal = "cannot draw the page bridge's key: no entropy";
  auto failed = builder_.run_on(backend_, one_window(), core_services(steps_));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "cannot draw the page bridge's key: no entropy");
  EXPECT_TRUE(steps_.empty()) << steps_.front();
}

TEST_F(BuilderRun, AWindowCallOffTheMainThreadStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "the main-thread check is built into debug builds only";
#endif
  // The threadsafe style runs the death test in a fresh process, because this test starts a
  // thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  backend_.while_open = [](host::Application& app) {
    EXPECT_NE(app.window("main"), nullptr);  // on the loop's own thread it passes
    // The same call from a second thread must end the process with this message.
    std::thread([&app] { app.window("main"); }).join();
  };
  EXPECT_DEATH((void)builder_.run_on(backend_, one_window(), core_services(steps_)),
               "a window call ran off the main thread");
}

}  // namespace
