// The open scope, the open command and the page script that routes external links.
#include "host/services/shell/shell_service.hh"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/page_script.hh"

using nlohmann::json;

namespace {

// Serves both as the app handle's data folder and as the folder open_scope_allows compares
// against.
const std::string kAppData = "/home/player/.local/share/net.tilvex.client";

// A candidate path and whether the open scope must accept it.
struct ScopeCase {
  std::string path;
  bool allowed;
};

// Web links with something after the scheme, and the three local targets as whole texts.
TEST(OpenScope, AcceptsExactlyWebLinksAndTheThreeLocalTargets) {
  // The scheme is matched exactly and case-sensitively, needs at least one character after "://"
  // and allows no leading space; the local targets are whole texts under the data folder, so a
  // trailing slash or space, an extra suffix, "..", a doubled slash, the folder itself, or a
  // folder whose name merely starts with the data folder's name are all refused.
  const std::vector<ScopeCase> cases = {
      {"https://tilvex.net/register", true},
      {"http://example.com", true},
      {"https://x", true},
      {"http://x", true},
      {"https://", false},
      {"http://", false},
      {"HTTPS://tilvex.net", false},
      {" https://tilvex.net", false},
      {"mailto:help@tilvex.net", false},
      {"tel:+4912345", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/file", false},
      {"", false},
      {kAppData + "/framework/VPinballX64.exe", true},
      {kAppData + "/framework/VPinMame/Setup64.exe", true},
      {kAppData + "/framework", true},
      {kAppData + "/framework/", false},
      {kAppData + "/framework/VPinballX64.exe/", false},
      {kAppData + "/framework/VPinballX64.exe ", false},
      {kAppData + "/framework/VPinballX64.exe.bak", false},
      {kAppData + "/framework/VPinMame/VPinMAME.dll", false},
      {kAppData + "/framework/../framework", false},
      {kAppData + "//framework", false},
      {kAppData, false},
      {kAppData + "/settings.store", false},
      {"/framework", false},
      {"framework/VPinballX64.exe", false},
      {"/home/player/.local/share/net.tilvex.clientX/framework", false},
  };
  // Checked on the function directly, with no service or app handle involved.
  for (const auto& c : cases) EXPECT_EQ(host::open_scope_allows(c.path, kAppData), c.allowed) << "\"" << c.path << "\"";
}

// The interface builds the local targets from the folder the path service returns, which is
// normalised; the folder the host knows may be written in any equivalent form.
TEST(OpenScope, ComparesWithTheDataFolderInItsNormalisedForm) {
  // Each form names the same folder as kAppData: a doubled slash, a "." part, a detour through
  // "other/..", and a trailing slash.
  const std::vector<std::string> folder_forms = {
      "/home/player/.local/share//net.tilvex.client",
      "/home/player/./.local/share/net.tilvex.client",
      "/home/player/other/../.local/share/net.tilvex.client",
      "/home/player/.local/share/net.tilvex.client/",
  };
  for (const auto& folder : folder_forms) {
    SCOPED_TRACE(folder);
    // The handle gets the raw form, while the targets sent below are built from the normalised
    // kAppData.
    host::testing::FakeAppHandle app(folder);
    std::vector<std::string> opened;
    // Records the target instead of opening anything; an empty result counts as success.
    auto service = host::make_shell_service([&](const std::string& target) -> host::Result<void> {
      opened.push_back(target);
      return {};
    });
    for (const char* target : {"/framework/VPinballX64.exe", "/framework/VPinMame/Setup64.exe", "/framework"}) {
      auto reply = host::testing::call_service(*service, app, "plugin:shell|open", {{"path", kAppData + target}});
      EXPECT_TRUE(reply.ok) << target << ": " << reply.body;
    }
    // All three targets reached the handler for this folder form.
    EXPECT_EQ(opened.size(), 3u);
    // Still whole texts: the raw form of the folder or anything added is no target.
    EXPECT_FALSE(host::open_scope_allows(kAppData + "/framework/", folder));
    // A file under framework other than the two allowed ones is refused whatever form the folder
    // has.
    EXPECT_FALSE(host::open_scope_allows(kAppData + "/framework/x.exe", folder));
  }
}

// Each test gets a fresh handle, an empty list of opened targets, and a handler that fails with
// open_failure_ when it is set and otherwise records the target.
class ShellServiceTest : public ::testing::Test {
 protected:
  host::testing::FakeAppHandle app_{kAppData};
  std::vector<std::string> opened_;
  std::string open_failure_;
  // Declared after opened_ and open_failure_, which the handler reaches through this.
  std::unique_ptr<host::Service> service_ =
      host::make_shell_service([this](const std::string& target) -> host::Result<void> {
        if (!open_failure_.empty()) return host::fail(open_failure_);
        opened_.push_back(target);
        return {};
      });

  // Sends one plugin:shell|open call with the given arguments.
  host::testing::Reply open(json args) {
    return host::testing::call_service(*service_, app_, "plugin:shell|open", std::move(args));
  }
};

TEST_F(ShellServiceTest, HandsAcceptedTargetsToTheHandlerUnchanged) {
  // A web link and a local target both pass, and the reply to an accepted open is null.
  for (const std::string& path : {std::string("https://tilvex.net/register"), kAppData + "/framework"}) {
    auto reply = open({{"path", path}});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.json(), nullptr);
  }
  // The handler saw the paths exactly as sent, in call order.
  EXPECT_EQ(opened_, (std::vector<std::string>{"https://tilvex.net/register", kAppData + "/framework"}));
}

TEST_F(ShellServiceTest, RefusesWithoutOpeningAnything) {
  // All three fail at the scope check: a scheme other than http and https, a local target with a
  // trailing slash, and a file URL.
  for (const json& args : {json{{"path", "mailto:help@tilvex.net"}}, json{{"path", kAppData + "/framework/"}},
                           json{{"path", "file:///etc/passwd"}}}) {
    auto reply = open(args);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find("not allowed to open"), std::string::npos) << reply.body;
  }
  // A path of another type, no path, and a chosen program are refused as well.
  EXPECT_FALSE(open({{"path", 5}}).ok);
  EXPECT_FALSE(open(json::object()).ok);
  // A "with" option is refused even for a link the scope would accept.
  auto with = open({{"path", "https://tilvex.net"}, {"with", "firefox"}});
  EXPECT_FALSE(with.ok);
  EXPECT_NE(with.body.find("not supported by this host"), std::string::npos) << with.body;
  // None of the refused calls reached the handler.
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ShellServiceTest, ReportsAFailedHandler) {
  // The handler's error text follows "failed to open " and the target in the reply.
  open_failure_ = "no application is registered for https";
  auto reply = open({{"path", "https://tilvex.net"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "failed to open https://tilvex.net: no application is registered for https");
}

TEST_F(ShellServiceTest, HasNoOtherCommand) {
  host::testing::Reply reply =
      host::testing::call_service(*service_, app_, "plugin:shell|execute", {{"program", "sh"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "unknown command execute");
}

// Links covering each rule the script applies: new-window and same-window targets, an upper-case
// target, a click on elements nested inside a link, relative, ftp and javascript addresses, a link
// without href, and an element that is no link.
const char* kLinks = R"html(<!doctype html><body>
  <a id="web" href="https://tilvex.net/table/1" target="_blank">provider</a>
  <a id="wrapped" href="http://example.com" target="_blank"><span><b id="inner">deep</b></span></a>
  <a id="mail" href="mailto:help@tilvex.net" target="_blank">mail</a>
  <a id="phone" href="tel:+4912345" target="_BLANK">call</a>
  <a id="same-window" href="https://tilvex.net/news">news</a>
  <a id="self" href="https://tilvex.net/news" target="_self">news</a>
  <a id="relative" href="/desktop/home" target="_blank">home</a>
  <a id="ftp" href="ftp://example.com/file" target="_blank">ftp</a>
  <a id="script" href="javascript:void(0)" target="_blank">script</a>
  <a id="no-address" target="_blank">nothing</a>
  <button id="plain">not a link</button>
</body>)html";

// One click and its expected result: whether the page's own handler cancels it, and the path the
// script should hand to open.
struct ClickCase {
  const char* selector;
  bool page_cancels;
  const char* opened;  // the path handed to open; nullptr when the click is left to the web view
};

TEST(ShellPageScript, HandsNewWindowLinksToOpenAndCancelsTheClick) {
  const std::vector<ClickCase> cases = {
      {"#web", false, "https://tilvex.net/table/1"},
      {"#inner", false, "http://example.com/"},
      {"#mail", false, "mailto:help@tilvex.net"},
      {"#phone", false, "tel:+4912345"},
      {"#same-window", false, nullptr},
      {"#self", false, nullptr},
      {"#relative", false, nullptr},
      {"#ftp", false, nullptr},
      {"#script", false, nullptr},
      {"#no-address", false, nullptr},
      {"#plain", false, nullptr},
      {"#web", true, nullptr},  // the page handled the click itself
  };
  std::vector<host::testing::PageEvent> events;
  events.reserve(cases.size());
  // One click per case, in order, with the page cancelling the event where the case says so.
  for (const auto& c : cases) events.push_back({c.selector, "click", json::object(), c.page_cancels});
  // A service made without a handler is enough, since only its page script runs here.
  auto run = host::testing::run_page_script(host::make_shell_service()->page_script(), kLinks, events);
  // Skipped where no page runner is available.
  if (!run.unavailable.empty()) GTEST_SKIP() << run.unavailable;
  ASSERT_TRUE(run.error.empty()) << run.error;
  // One outcome per event is needed for the pairing by index below.
  ASSERT_EQ(run.outcomes.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& outcome = run.outcomes[i];
    SCOPED_TRACE(std::string(cases[i].selector) + (cases[i].page_cancels ? " (cancelled by the page)" : ""));
    if (cases[i].opened == nullptr) {
      EXPECT_TRUE(outcome.calls.empty()) << outcome.calls.dump();
      // Left to the web view: the default stays as the page left it, prevented only when the page
      // cancelled.
      EXPECT_EQ(outcome.default_prevented, cases[i].page_cancels);
    } else {
      // Handed over: the script prevents the default and makes exactly one open call with the
      // link's address.
      EXPECT_TRUE(outcome.default_prevented);
      json expected = json::array();
      expected.push_back({{"cmd", "plugin:shell|open"}, {"args", {{"path", cases[i].opened}}}});
      EXPECT_EQ(outcome.calls, expected);
    }
  }
}

}  // namespace
