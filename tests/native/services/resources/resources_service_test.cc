// Resources the pages hold by number, closed by it.
#include "host/services/resources/resources_service.hh"

#include <gtest/gtest.h>

#include <string>

#include "host/app/resource_table.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/no_window.hh"

using host::testing::call_service;
using nlohmann::json;

namespace {

class CountingResource : public host::Resource {
 public:
  void close() override { ++closes; }
  int closes = 0;
};

TEST(ResourcesService, CloseGivesBackAnOpenNumberAndIgnoresOthers) {
  host::testing::FakeAppHandle app("/tmp/tilvex-resources-test");
  auto service = host::make_resources_service();
  auto resource = std::make_shared<CountingResource>();
  auto rid = app.resources().add(resource);

  auto reply = call_service(*service, app, "plugin:resources|close", {{"rid", rid}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(reply.json(), nullptr);
  EXPECT_EQ(resource->closes, 1);
  EXPECT_EQ(app.resources().find(rid), nullptr);

  // Again, and a number never given out: nothing to do, and no error.
  EXPECT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", rid}}).ok);
  EXPECT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", 4000000000u}}).ok);
  EXPECT_EQ(resource->closes, 1);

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

  ASSERT_TRUE(call_service(*service, app, "plugin:resources|close", {{"rid", foreign_rid}}).ok);
  EXPECT_EQ(foreign->closes, 0);
  EXPECT_EQ(other.resources().find(foreign_rid), foreign);

  ASSERT_TRUE(call_service(*service, other, "plugin:resources|close", {{"rid", foreign_rid}}).ok);
  EXPECT_EQ(foreign->closes, 1);
}

}  // namespace
