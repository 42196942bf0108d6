// Events between the pages: emitted, delivered, listened for.
#include "host/services/event/event_service.hh"

#include <gtest/gtest.h>

#include <string>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/no_window.hh"

using host::testing::call_service;
using nlohmann::json;

namespace {

class EventServiceTest : public ::testing::Test {
 protected:
  // The window is attached before any call, so emit_to has an open window to match targets
  // against. app_.events records what reached the pages as pairs of name and payload.
  void SetUp() override { app_.set_window(&window_); }
  host::testing::Reply call(const std::string& command, json args) {
    return call_service(*service_, app_, "plugin:event|" + command, std::move(args));
  }
  host::testing::NoWindow window_;
  host::testing::FakeAppHandle app_{"/tmp/tilvex-event-test"};
  std::unique_ptr<host::Service> service_ = host::make_event_service();
};

TEST_F(EventServiceTest, EmitReachesThePagesWithItsPayload) {
  // emit answers null. An emit with no payload is still delivered, with a null payload, as the
  // second recorded pair shows.
  auto reply = call("emit", {{"event", "tables:changed"}, {"payload", {{"count", 3}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), nullptr);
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
  // Targets come as a plain label, as an object with a kind and a label, or as the kind Any. Per
  // these cases, only the label "main" or Any reaches the open window, and a number is accepted
  // but delivers nothing.
  const std::vector<Case> cases = {
      {"main", true},      {{{"kind", "WebviewWindow"}, {"label", "main"}}, true}, {{{"kind", "Any"}}, true},
      {"settings", false}, {{{"kind", "Window"}, {"label", "settings"}}, false},   {42, false},
  };
  for (const auto& c : cases) {
    app_.events.clear();
    auto reply = call("emit_to", {{"target", c.target}, {"event", "news"}, {"payload", "x"}});
    // Every target here resolves ok, even those that reach no window; only the count of recorded
    // events tells the cases apart.
    ASSERT_TRUE(reply.ok) << c.target.dump() << ": " << reply.body;
    EXPECT_EQ(app_.events.size(), c.delivered ? 1u : 0u) << c.target.dump();
  }
  // An emit_to with no target at all is refused rather than sent everywhere.
  EXPECT_FALSE(call("emit_to", {{"event", "news"}}).ok) << "a target is required";
}

TEST_F(EventServiceTest, RefusesBadEventNames) {
  // Each bad name is tried with every command that takes an event. "eventId" is always present, so
  // unlisten fails on the name and not on a missing id.
  for (const json& name : {json(""), json("has space"), json("quote\""), json("ünïcode"), json(5)}) {
    for (const char* command : {"emit", "listen", "unlisten"}) {
      auto reply = call(command, {{"event", name}, {"eventId", 1}});
      EXPECT_FALSE(reply.ok) << command << " " << name.dump();
      EXPECT_NE(reply.body.find("invalid args `event`"), std::string::npos) << reply.body;
    }
  }
  // None of the refused emits may have delivered anything.
  EXPECT_TRUE(app_.events.empty());
  // These two names show that colons, slashes, underscores, hyphens and digits are allowed.
  EXPECT_TRUE(host::valid_event_name("log://log"));
  EXPECT_TRUE(host::valid_event_name("tilvex_update-2/progress"));
}

TEST_F(EventServiceTest, ListenAcknowledgesWithDistinctNumbers) {
  // The handler numbers 7 and 8 are not echoed back: listen returns an unsigned id of its own,
  // distinct per call, and unlisten takes that id.
  auto first = call("listen", {{"event", "news"}, {"target", {{"kind", "Any"}}}, {"handler", 7}});
  auto second = call("listen", {{"event", "news"}, {"target", {{"kind", "Any"}}}, {"handler", 8}});
  ASSERT_TRUE(first.ok && second.ok) << first.body << second.body;
  EXPECT_TRUE(first.json().is_number_unsigned());
  EXPECT_NE(first.json(), second.json());
  auto unlisten = call("unlisten", {{"event", "news"}, {"eventId", first.json()}});
  ASSERT_TRUE(unlisten.ok) << unlisten.body;
  EXPECT_EQ(unlisten.json(), nullptr);
}

}  // namespace
