// The window commands on a fake native window, and the drag-region page script in a DOM.
#include "host/services/window/window_service.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app/window.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/page_script.hh"

using nlohmann::json;

namespace {

// Records the orders it gets and answers each question from a field, distinct per question, so
// that a command wired to the wrong question shows.
class FakeWindow : public host::Window {
 public:
  // Matches the label of the config SetUp registers, so commands addressed to "main" reach this
  // fake.
  std::string label() const override { return "main"; }
  std::string title() const override { return "Tilvex Pinball"; }
  // Each order appends its name to orders and changes only its own state, so a test can check
  // which window method a command reached and in what sequence.
  void minimize() override {
    orders.push_back("minimize");
    minimized = true;
  }
  void maximize() override {
    orders.push_back("maximize");
    maximized = true;
  }
  void unmaximize() override {
    orders.push_back("unmaximize");
    maximized = false;
  }
  // CarriesOutEachOrder expects the service's internal_toggle_maximize to land here and be
  // recorded as "toggle_maximize".
  void toggle_maximize() override {
    orders.push_back("toggle_maximize");
    maximized = !maximized;
  }
  // The questions only read fields and never touch orders, which lets
  // AnswersEachQuestionFromTheWindow assert that no question changed the window.
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_focused() const override { return focused; }
  bool is_decorated() const override { return decorated; }
  bool is_resizable() const override { return resizable; }
  bool is_visible() const override { return visible; }
  bool is_enabled() const override { return enabled; }
  void close() override { orders.push_back("close"); }
  // The reply to start_dragging depends on press_known: when it is false, the service must answer
  // with an error that mentions dragging.
  bool start_dragging() override {
    orders.push_back("start_dragging");
    return press_known;
  }
  // Inner and outer sizes and positions all differ, so a command that answers from the wrong one
  // of the pair fails the comparison.
  host::Size inner_size() const override { return {1366, 768}; }
  host::Size outer_size() const override { return {1368, 770}; }
  host::Position inner_position() const override { return {101, 52}; }
  host::Position outer_position() const override { return {100, 50}; }
  double scale_factor() const override { return 1.5; }
  std::string theme() const override { return "dark"; }
  json current_monitor() const override { return monitor("current"); }
  json primary_monitor() const override { return monitor("primary"); }
  json available_monitors() const override { return json::array({monitor("primary"), monitor("second")}); }
  // Stores the coordinates it was asked for in the mutable asked_point because the method is
  // const; a negative x answers null, standing for a point on no monitor.
  json monitor_from_point(int x, int y) const override {
    asked_point = {x, y};
    return x < 0 ? json(nullptr) : monitor("at point");
  }
  host::Position cursor_position() const override { return {640, 20}; }

  // Static so tests build expected replies identical to what the fake returns; monitors differ
  // only by name, so the name shows which query answered.
  static json monitor(const std::string& name) {
    return {{"name", name},
            {"size", {{"width", 1920}, {"height", 1080}}},
            {"position", {{"x", 0}, {"y", 0}}},
            {"scaleFactor", 1.0}};
  }

  std::vector<std::string> orders;
  // After AnswersEachQuestionFromTheWindow flips five of these, the flags no longer all agree, so
  // a question read from the wrong field gives a wrong answer.
  bool maximized = false, minimized = false, fullscreen = false, focused = true, decorated = false, resizable = true,
       visible = true, enabled = true, press_known = true;
  // mutable because monitor_from_point, which writes it, is const.
  mutable host::Position asked_point;
};

class WindowServiceTest : public ::testing::Test {
 protected:
  // Hands the fake window to the app handle and registers a config labelled "main";
  // get_all_windows is expected to list exactly this one label.
  void SetUp() override {
    app_.set_window(&window_);
    host::WindowConfig config;
    config.label = "main";
    app_.mutable_context().windows.push_back(config);
  }
  // call prefixes every command with "plugin:window|" and sends {"label": "main"} by default, so
  // passing any other args replaces the label as well and must include it again when the command
  // needs one.
  host::testing::Reply call(const std::string& command, json args = {{"label", "main"}}) {
    return host::testing::call_service(*service_, app_, "plugin:window|" + command, std::move(args));
  }

  FakeWindow window_;
  host::testing::FakeAppHandle app_{"/tmp/tilvex-window-test"};
  // Each test gets its own service from make_window_service; the page script tests make their own.
  std::unique_ptr<host::Service> service_ = host::make_window_service();
};

// is_closable and is_minimizable have no field in the fake, and both are expected to answer true.
TEST_F(WindowServiceTest, AnswersEachQuestionFromTheWindow) {
  window_.maximized = true;
  window_.focused = false;
  window_.decorated = true;
  window_.visible = false;
  window_.minimized = true;
  const std::vector<std::pair<std::string, json>> cases = {
      {"title", "Tilvex Pinball"},
      {"is_maximized", true},
      {"is_minimized", true},
      {"is_fullscreen", false},
      {"is_focused", false},
      {"is_decorated", true},
      {"is_resizable", true},
      {"is_visible", false},
      {"is_enabled", true},
      {"is_closable", true},
      {"is_minimizable", true},
      {"is_maximizable", true},
      {"inner_size", {{"width", 1366}, {"height", 768}}},
      {"outer_size", {{"width", 1368}, {"height", 770}}},
      {"inner_position", {{"x", 101}, {"y", 52}}},
      {"outer_position", {{"x", 100}, {"y", 50}}},
      {"cursor_position", {{"x", 640}, {"y", 20}}},
      {"scale_factor", 1.5},
      {"theme", "dark"},
      {"current_monitor", FakeWindow::monitor("current")},
      {"primary_monitor", FakeWindow::monitor("primary")},
      {"available_monitors", json::array({FakeWindow::monitor("primary"), FakeWindow::monitor("second")})},
  };
  // Every question runs before orders is checked, so any single question that issued an order is
  // caught.
  for (const auto& [command, expected] : cases) {
    auto reply = call(command);
    ASSERT_TRUE(reply.ok) << command << ": " << reply.body;
    EXPECT_EQ(reply.json(), expected) << command;
  }
  EXPECT_TRUE(window_.orders.empty()) << "a question changed the window";

  // is_maximizable follows resizable: the same window, once fixed-size, answers false.
  window_.resizable = false;
  EXPECT_EQ(call("is_maximizable").json(), false);
}

// Every order replies with null, and orders must come back in the same sequence they were sent.
TEST_F(WindowServiceTest, CarriesOutEachOrder) {
  const std::vector<std::string> orders = {"minimize", "maximize",       "unmaximize",
                                           "close",    "start_dragging", "internal_toggle_maximize"};
  for (const auto& order : orders) {
    auto reply = call(order);
    ASSERT_TRUE(reply.ok) << order << ": " << reply.body;
    EXPECT_EQ(reply.json(), nullptr);
  }
  EXPECT_EQ(window_.orders, (std::vector<std::string>{"minimize", "maximize", "unmaximize", "close", "start_dragging",
                                                      "toggle_maximize"}));
}

// A fixed-size window still gets an ok reply to internal_toggle_maximize, but no window method is
// called.
TEST_F(WindowServiceTest, ToggleMaximizeLeavesAFixedSizeWindowAlone) {
  window_.resizable = false;
  EXPECT_TRUE(call("internal_toggle_maximize").ok);
  EXPECT_TRUE(window_.orders.empty());
}

TEST_F(WindowServiceTest, DraggingWithoutAPressIsAnError) {
  window_.press_known = false;
  auto reply = call("start_dragging");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("dragging"), std::string::npos) << reply.body;
}

// An x of 10.6 must reach the window as 11, so the value is rounded rather than truncated; a
// negative x yields null; a string x or a missing y is refused with "invalid args".
TEST_F(WindowServiceTest, MonitorFromPointTakesTheCoordinates) {
  auto reply = call("monitor_from_point", {{"label", "main"}, {"x", 10.6}, {"y", 300}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), FakeWindow::monitor("at point"));
  EXPECT_EQ(window_.asked_point.x, 11);
  EXPECT_EQ(window_.asked_point.y, 300);
  EXPECT_EQ(call("monitor_from_point", {{"label", "main"}, {"x", -5}, {"y", 0}}).json(), nullptr);
  for (const json& args : {json{{"label", "main"}, {"x", "10"}, {"y", 0}}, json{{"label", "main"}, {"x", 1}}}) {
    auto refused = call("monitor_from_point", args);
    EXPECT_FALSE(refused.ok) << args.dump();
    EXPECT_NE(refused.body.find("invalid args"), std::string::npos) << refused.body;
  }
}

// get_all_windows takes no label and lists the labels of the configured windows.
TEST_F(WindowServiceTest, ListsTheOpenWindows) {
  EXPECT_EQ(call("get_all_windows", json::object()).json(), json::array({"main"}));
}

// An unknown label is quoted in the error and a missing label names the field; in both cases
// nothing reaches the window.
TEST_F(WindowServiceTest, RefusesAnUnknownOrMissingLabel) {
  auto unknown = call("maximize", {{"label", "settings"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_NE(unknown.body.find("\"settings\""), std::string::npos) << unknown.body;
  auto missing = call("maximize", json::object());
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("label"), std::string::npos) << missing.body;
  EXPECT_TRUE(window_.orders.empty());
}

// These commands are not served at all: the reply body is exactly "unknown command " followed by
// the name.
TEST_F(WindowServiceTest, TheUngrantedToggleIsNoCommand) {
  EXPECT_EQ(call("toggle_maximize").body, "unknown command toggle_maximize");
  EXPECT_EQ(call("set_title", {{"label", "main"}, {"value", "x"}}).body, "unknown command set_title");
}

// The drag region is the header, which contains a title span and a button; main lies outside it.
const char* kTitleBar = R"html(<!doctype html><body>
  <header id="bar" data-tilvex-drag-region>
    <span id="title">Tilvex Pinball</span>
    <button id="minimize">-</button>
  </header>
  <main id="content">content</main>
</body>)html";

// One mousedown: the element it targets, its event init, and the single host command expected from
// it.
struct PressCase {
  const char* selector;
  json init;
  const char* command;  // nullptr: no host call
};

// Only a primary-button press (button 0) directly on the region calls the host: detail 1 starts a
// drag and detail 2 toggles maximize; other buttons, presses on the region's children and presses
// outside produce no call.
TEST(WindowPageScript, PressesOnTheDragRegionDragOrToggle) {
  const std::vector<PressCase> cases = {
      {"#bar", {{"button", 0}, {"detail", 1}}, "plugin:window|start_dragging"},
      {"#bar", {{"button", 0}, {"detail", 2}}, "plugin:window|internal_toggle_maximize"},
      {"#bar", {{"button", 2}, {"detail", 1}}, nullptr},
      {"#bar", {{"button", 1}, {"detail", 2}}, nullptr},
      {"#minimize", {{"button", 0}, {"detail", 1}}, nullptr},
      {"#title", {{"button", 0}, {"detail", 1}}, nullptr},  // the page lets these through with CSS
      {"#content", {{"button", 0}, {"detail", 2}}, nullptr},
  };
  std::vector<host::testing::PageEvent> events;
  events.reserve(cases.size());
  // All events go through one run of the script, and outcomes[i] holds the host calls made for
  // event i.
  for (const auto& c : cases) events.push_back({c.selector, "mousedown", c.init});
  auto run = host::testing::run_page_script(host::make_window_service()->page_script(), kTitleBar, events, "main");
  // The test is skipped, not failed, when the page script cannot be run here.
  if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].selector) + " " + cases[i].init.dump());
    json expected = json::array();
    // Each expected call carries the label "main", the window name passed to run_page_script.
    if (cases[i].command != nullptr) expected.push_back({{"cmd", cases[i].command}, {"args", {{"label", "main"}}}});
    EXPECT_EQ(run.outcomes[i].calls, expected);
  }
}

// Run with the window name "second", the call must carry that label, so the script takes the label
// from what the bridge reports and does not fix it to "main".
TEST(WindowPageScript, NamesTheWindowTheBridgeReports) {
  auto run = host::testing::run_page_script(host::make_window_service()->page_script(), kTitleBar,
                                            {{"#bar", "mousedown", {{"button", 0}, {"detail", 1}}}}, "second");
  if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;
  ASSERT_TRUE(run.error.empty()) << run.error;
  ASSERT_EQ(run.outcomes.size(), 1u);
  EXPECT_EQ(run.outcomes[0].calls,
            json::parse(R"([{"cmd":"plugin:window|start_dragging","args":{"label":"second"}}])"));
}

}  // namespace
