// The small services every page may reach: facts about the application, events, resources.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "host/app/resource_table.hh"
#include "host/services/app/app_service.hh"
#include "host/services/event/event_service.hh"
#include "host/services/resources/resources_service.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/no_window.hh"

using host::testing::call_service;
using nlohmann::json;

namespace {

TEST(AppService, TellsNameVersionAndHostVersion) {
  host::testing::FakeAppHandle app("/tmp/tilvex-app-test");
  app.mutable_context().product_name = "Tilvex Pinball";
  app.mutable_context().package.name = "Tilvex Pinball";
  app.mutable_context().package.version_text = "1.0.7";
  auto service = host::make_app_service();
  EXPECT_EQ(call_service(*service, app, "plugin:app|name", json::object()).json(), "Tilvex Pinball");
  EXPECT_EQ(call_service(*service, app, "plugin:app|version", json::object()).json(), "1.0.7");
  auto host_version = call_service(*service, app, "plugin:app|host_version", json::object());
  ASSERT_TRUE(host_version.ok) << host_version.body;
  // Only the shape of three dot-separated numbers is checked, so the test holds for any host
  // release.
  EXPECT_TRUE(std::regex_match(host_version.json().get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")))
      << host_version.body;
  // A command the service does not know is answered with the service's own unknown-command text.
  EXPECT_EQ(call_service(*service, app, "plugin:app|app_hide", json::object()).body, "unknown command app_hide");
}

class EventServiceTest : public ::testing::Test {
 protected:
  // Gives the fake app its window before each test; emit_to matches its targets against that
  // window.
  void SetUp() override { app_.set_window(&window_); }
  host::testing::Reply call(const std::string& command, json args) {
    // Adds the plugin:event| prefix, so tests name only the command.
    return call_service(*service_, app_, "plugin:event|" + command, std::move(args));
  }
  host::testing::NoWindow window_;
  host::testing::FakeAppHandle app_{"/tmp/tilvex-event-test"};
  std::unique_ptr<host::Service> service_ = host::make_event_service();
};

TEST_F(EventServiceTest, EmitReachesThePagesWithItsPayload) {
  // emit replies null and records the event name with its nested payload in app_.events.
  auto reply = call("emit", {{"event", "tables:changed"}, {"payload", {{"count", 3}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), nullptr);
  // Without a payload, the recorded payload is null.
  ASSERT_TRUE(call("emit", {{"event", "ping"}}).ok);
  ASSERT_EQ(app_.events.size(), 2u);
  EXPECT_EQ(app_.events[0], (std::pair<std::string, json>{"tables:changed", {{"count", 3}}}));
  EXPECT_EQ(app_.events[1], (std::pair<std::string, json>{"ping", nullptr}));
}

TEST_F(EventServiceTest, EmitToReachesOnlyAnOpenWindow) {
  struct Case {
    json target;
    bool delivered;
  };
  // A target may be a bare label or an object with kind and label, and kind Any reaches the window
  // whatever its label. An unknown label or a number delivers nothing, yet the reply is still ok.
  const std::vector<Case> cases = {
      {"main", true},      {{{"kind", "WebviewWindow"}, {"label", "main"}}, true}, {{{"kind", "Any"}}, true},
      {"settings", false}, {{{"kind", "Window"}, {"label", "settings"}}, false},   {42, false},
  };
  for (const auto& c : cases) {
    // Cleared for each row, so each count covers that row alone.
    app_.events.clear();
    auto reply = call("emit_to", {{"target", c.target}, {"event", "news"}, {"payload", "x"}});
    ASSERT_TRUE(reply.ok) << c.target.dump() << ": " << reply.body;
    EXPECT_EQ(app_.events.size(), c.delivered ? 1u : 0u) << c.target.dump();
  }
  EXPECT_FALSE(call("emit_to", {{"event", "news"}}).ok) << "a target is required";
}

TEST_F(EventServiceTest, RefusesBadEventNames) {
  // Empty, containing a space or a quote, non-ASCII, and not a string: each is refused by all
  // three commands.
  for (const json& name : {json(""), json("has space"), json("quote\""), json("ünïcode"), json(5)}) {
    for (const char* command : {"emit", "listen", "unlisten"}) {
      // eventId is always present, so the refusal comes from the event argument alone.
      auto reply = call(command, {{"event", name}, {"eventId", 1}});
      EXPECT_FALSE(reply.ok) << command << " " << name.dump();
      EXPECT_NE(reply.body.find("invalid args `event`"), std::string::npos) << reply.body;
    }
  }
  // None of the refused emits recorded anything.
  EXPECT_TRUE(app_.events.empty());
  // Colons, slashes, underscores, dashes and digits are accepted.
  EXPECT_TRUE(host::valid_event_name("log://log"));
  EXPECT_TRUE(host::valid_event_name("tilvex_update-2/progress"));
}

TEST_F(EventServiceTest, ListenAcknowledgesWithDistinctNumbers) {
  // Both listens name the same event; each still gets its own unsigned number.
  auto first = call("listen", {{"event", "news"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  auto second = call("listen", {{"event", "news"}, {"target", {{"kind", "Any"}}}, {"handler", 8}});
  ASSERT_TRUE(first.ok && second.ok) << first.body << second.body;
  EXPECT_TRUE(first.json().is_number_unsigned());
  EXPECT_NE(first.json(), second.json());
  // unlisten takes the number listen returned as eventId and replies null.
  auto unlisten = call("unlisten", {{"event", "news"}, {"eventId", first.json()}});
  ASSERT_TRUE(unlisten.ok) << unlisten.body;
  EXPECT_EQ(unlisten.json(), nullptr);
}

// Counts close calls, so a test can tell whether the service closed the resource.
class CountingResource : public host::Resource {
 public:
  void close() override { ++closes; }
  int closes = 0;
};

TEST(ResourcesService, CloseGivesBackAnOpenNumberAndIgnoresOthers) {
  host::testing::FakeAppHandle app("/tmp/tilvex-resources-test");
  auto service = host::make_resources_service();
  auto resource = std::make_shared<CountingResource>();
  // add hands out the number a page passes as rid.
  auto rid = app.resources().add(resource);

  auto reply = call_service(*service, app, "plugin:resources|close", {{"rid", rid}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), nullptr);
  EXPECT_EQ(resource->closes, 1);
  // Closing both calls Resource::close and removes the number from the table.
  EXPECT_EQ(app.resources().find(rid), nullptr);

  // Again, and a number never given out: nothing to do, and no error.
  EXPECT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", rid}}).ok);
  // A number above the signed 32-bit range that was never given out is also accepted silently.
  EXPECT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", 4000000000u}}).ok);
  // Still 1: the repeated close found nothing to close.
  EXPECT_EQ(resource->closes, 1);

  // A string, a negative number, a fraction and null are each refused with the invalid args `rid`
  // text.
  for (const json& bad : {json("1"), json(-1), json(1.5), json(nullptr)}) {
    auto refused = call_service(*service, app, "plugin:resources|close", {{"rid", bad}});
    EXPECT_FALSE(refused.ok) << bad.dump();
    EXPECT_NE(refused.body.find("invalid args `rid`"), std::string::npos) << refused.body;
  }
}

// Each application has its own numbers: closing one in an application that never gave it out
// leaves the application that holds it untouched.
TEST(ResourcesService, ClosesOnlyTheNumbersOfItsOwnApplication) {
  host::testing::FakeAppHandle app("/tmp/tilvex-resources-test");
  host::testing::FakeAppHandle other("/tmp/tilvex-resources-other-test");
  auto service = host::make_resources_service();
  auto foreign = std::make_shared<CountingResource>();
  auto foreign_rid = other.resources().add(foreign);

  // Sent through app, whose table lacks the number, so the call succeeds and the resource is left
  // open in other.
  ASSERT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", foreign_rid}}).ok);
  EXPECT_EQ(foreign->closes, 0);
  EXPECT_EQ(other.resources().find(foreign_rid), foreign);

  // Sent through the owning application, the same number now closes it.
  ASSERT_TRUE(call_service(*service, other, "plugin:resources|close", {{"rid", foreign_rid}}).ok);
  EXPECT_EQ(foreign->closes, 1);
}

}  // namespace
