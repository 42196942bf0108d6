// Facts about the application that every page may ask for.
#include "host/services/app/app_service.hh"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/no_window.hh"

using host::testing::call_service;
using nlohmann::json;

namespace {

// Each command is sent under the "plugin:app|" prefix through call_service. Name and version come
// back as JSON strings copied from the fake context. The test never sets the host version, so it
// only has to look like three dotted numbers, for example 1.2.3.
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
  EXPECT_TRUE(std::regex_match(host_version.json().get<std::string>(), std::regex(R"(\d+\.\d+\.\d+)")))
      << host_version.body;
  // app_hide is not among the service's commands, so the reply body is the plain text "unknown
  // command app_hide" rather than JSON.
  EXPECT_EQ(call_service(*service, app, "plugin:app|app_hide", json::object()).body, "unknown command app_hide");
}

}  // namespace
