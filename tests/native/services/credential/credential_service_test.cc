// The credential service against a real Secret Service (a private gnome-keyring, started by
// with_secret_service.sh), and without any.
#include "host/services/credential/credential_service.hh"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <future>
#include <iostream>
#include <string>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"

using nlohmann::json;

namespace {

// stored_items filters the keyring on this value as the "application" attribute, so it counts only
// the items written for this test application.
const char* kIdentifier = "net.tilvex.client.test";

class CredentialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.mutable_context().identifier = kIdentifier;
    app_.mutable_context().product_name = "Tilvex Pinball";
  }
  // The "plugin:credential|" prefix is added here. Args default to an empty object, so
  // call("set_token") sends no token key at all.
  host::testing::Reply call(const std::string& command, json args = json::object()) {
    return host::testing::call_service(*service_, app_, "plugin:credential|" + command, std::move(args));
  }

  host::testing::FakeAppHandle app_{"/tmp/tilvex-credential-test"};
  std::unique_ptr<host::Service> service_ = host::make_credential_service();
};

// How many items of the application the keyring holds, whatever schema wrote them.
int stored_items() {
  // DONT_MATCH_NAME makes the search ignore the schema name, and "application" is the only
  // attribute. Items the service stored under any schema of its own are therefore still found and
  // counted.
  SecretSchema schema{};
  schema.name = "any";
  schema.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
  schema.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
  g_autoptr(GError) error = nullptr;
  GList* items =
      secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "application", kIdentifier, nullptr);
  // A failed search yields -1, which never equals the 0 or 1 the test expects. The failure is also
  // recorded, so the test cannot pass by accident.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    return -1;
  }
  int count = static_cast<int>(g_list_length(items));
  // The list holds one reference per item; g_list_free_full drops each one before it frees the
  // list.
  g_list_free_full(items, g_object_unref);
  return count;
}

// get_token answers JSON null while nothing is stored, and set_token answers null on success.
TEST_F(CredentialTest, StoresReplacesReadsAndDeletesTheOneToken) {
  auto empty = call("get_token");
  ASSERT_TRUE(empty.ok) << empty.body;
  EXPECT_EQ(empty.json(), nullptr);

  auto first = call("set_token", {{"token", "first-token"}});
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(first.json(), nullptr);
  ASSERT_TRUE(call("set_token", {{"token", "42|a second token with spaces"}}).ok);
  EXPECT_EQ(call("get_token").json(), "42|a second token with spaces");
  // Two set_token calls leave exactly one item, so the second replaced the first rather than
  // adding beside it.
  EXPECT_EQ(stored_items(), 1) << "a new token must replace the entry, not add one";

  auto deleted = call("delete_token");
  ASSERT_TRUE(deleted.ok) << deleted.body;
  EXPECT_EQ(deleted.json(), nullptr);
  EXPECT_EQ(call("get_token").json(), nullptr);
  EXPECT_EQ(stored_items(), 0);
  // Deleting again, with the keyring already empty for this application, must still resolve.
  auto again = call("delete_token");
  EXPECT_TRUE(again.ok) << "deleting without an entry is no error: " << again.body;
}

// The page may store and delete without waiting between them; the last call wins.
TEST_F(CredentialTest, CallsTakeEffectInTheOrderMade) {
  // set_token goes straight through handle with its own responder, so the test does not wait for
  // its answer before sending delete_token. The promise only keeps the test from ending before
  // that responder has run.
  std::promise<void> set_done;
  host::Invoke set;
  set.command = "plugin:credential|set_token";
  set.args = {{"token", "short-lived"}};
  set.responder = host::Responder([&](bool ok, const std::string& body) {
    EXPECT_TRUE(ok) << body;
    set_done.set_value();
  });
  // handle returning true means the command was accepted; its answer arrives later through the
  // responder.
  ASSERT_TRUE(service_->handle("set_token", set, {}, app_));
  auto deleted = call("delete_token");
  set_done.get_future().wait();
  ASSERT_TRUE(deleted.ok) << deleted.body;
  // Had the delete been carried out before the set, the token "short-lived" would still be
  // readable here.
  EXPECT_EQ(call("get_token").json(), nullptr);
}

// A missing token and a number in place of a string are both refused, and nothing is stored. The
// refusal names the key "token" but never echoes the value 123456.
TEST_F(CredentialTest, RefusesABadToken) {
  auto missing = call("set_token");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.body.find("token"), std::string::npos) << missing.body;
  auto number = call("set_token", {{"token", 123456}});
  EXPECT_FALSE(number.ok);
  EXPECT_EQ(number.body.find("123456"), std::string::npos) << "the refusal repeats the value: " << number.body;
  EXPECT_EQ(call("get_token").json(), nullptr);
}

// Runs in a process of its own whose session bus does not exist: every call must fail with a
// clear text that never carries the token, and nothing may crash.
void calls_without_a_secret_service() {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tilvex-test-bus", 1);
  ::unsetenv("DISPLAY");
  // This fake handle exists only in the child process that EXPECT_EXIT starts, after the bus
  // address has been pointed at a path with no bus.
  host::testing::FakeAppHandle app("/tmp/tilvex-credential-test");
  app.mutable_context().identifier = kIdentifier;
  auto service = host::make_credential_service();
  bool all_clear = true;
  // The three commands run in order. all_clear stays true only if every reply is rejected, names
  // the missing Secret Service and never contains "secret-value-17".
  for (const auto& [command, args] : {std::pair<std::string, json>{"set_token", {{"token", "secret-value-17"}}},
                                      {"get_token", json::object()},
                                      {"delete_token", json::object()}}) {
    auto reply = host::testing::call_service(*service, app, "plugin:credential|" + command, args);
    // This stderr trace is the text that EXPECT_EXIT below matches its pattern against.
    std::cerr << command << ": " << (reply.ok ? "resolved " : "rejected ") << reply.body << "\n";
    all_clear = all_clear && !reply.ok && reply.body.find("Secret Service is not available") != std::string::npos &&
                reply.body.find("secret-value-17") == std::string::npos;
  }
  // The exit code carries the verdict out of the child: 0 only when all three calls passed every
  // check.
  std::exit(all_clear ? 0 : 1);
}

TEST(CredentialWithoutSecretService, EveryCallFailsClearly) {
  // The threadsafe style runs the child as a fresh run of the test binary. The environment changes
  // made in the child therefore stay in the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child must exit with code 0, and its stderr must contain the set_token line as shown.
  EXPECT_EXIT(calls_without_a_secret_service(), ::testing::ExitedWithCode(0),
              "set_token: rejected cannot store the session token: the Secret Service is not available");
}

}  // namespace
