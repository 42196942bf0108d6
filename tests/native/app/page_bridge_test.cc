/*
 * Tests what the bridge between the page and the host accepts and sends. Script messages and
 * scheme requests become a PageCall: either a parsed request or a refusal text. Replies and
 * delivery scripts are always made valid UTF-8. Navigation is judged by URI and user gesture. The
 * GLib-backed tests turn the default main context so that queued deliveries run.
 */
#include "host/app/page_bridge.hh"

#include <glib.h>
#include <gtest/gtest.h>

#include <regex>

#include "host/app/application.hh"
#include "host/app/json_text.hh"
#include "host/app/log.hh"
#include "host/webview/main_thread_glib.hh"

namespace {

// Has the form the bridge draws, 32 hex digits.
const std::string kKey = "0123456789abcdef0123456789abcdef";
// What each invalid byte becomes in the expected texts.
const std::string kReplacement = "\xEF\xBF\xBD";

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Pastes its parts into the JSON text without escaping, so the key and command must need no
// escaping.
std::string message(const std::string& key, const std::string& cmd, const std::string& args_json) {
  return "{\"key\":\"" + key + "\",\"cmd\":\"" + cmd + "\",\"args\":" + args_json + "}";
}

TEST(ScriptMessages, BecomeACallOnlyFromTheOwnPageWithAnObjectOfArguments) {
  struct Case {
    std::string what;
    std::string text;
    bool own_page;
    std::optional<std::string> refusal;
  };
  // A wrong key, a missing key and a foreign page all give the same ACL refusal naming the
  // command. A bad shape gets its own text, and parse failures carry the JSON reader's reason.
  const std::vector<Case> cases = {
      {"a call of the bridge", message(kKey, "plugin:store|get", "{\"key\":\"a\"}"), true, std::nullopt},
      {"a foreign key", message("forged", "plugin:store|get", "{}"), true,
       "Command plugin:store|get not allowed by ACL"},
      {"no key", "{\"cmd\":\"get_rom_file\",\"args\":{}}", true, "Command get_rom_file not allowed by ACL"},
      {"a foreign page", message(kKey, "plugin:store|get", "{}"), false, "Command plugin:store|get not allowed by ACL"},
      {"arguments that are a number", message(kKey, "plugin:store|get", "5"), true,
       "the call is not a command with an object of arguments"},
      {"arguments that are a list", message(kKey, "plugin:store|get", "[]"), true,
       "the call is not a command with an object of arguments"},
      {"no command", "{\"key\":\"" + kKey + "\",\"args\":{}}", true,
       "the call is not a command with an object of arguments"},
      {"a command that is not text", "{\"key\":\"" + kKey + "\",\"cmd\":7,\"args\":{}}", true,
       "the call is not a command with an object of arguments"},
      {"not JSON", "{\"key\":", true, "the call message is refused: invalid JSON"},
      {"not text at all", "", true, "the call message is refused: invalid JSON"},
      {"arguments nested 100,000 deep", message(kKey, "plugin:store|get", "{\"v\":" + nested(100000) + "}"), true,
       "the call message is refused: JSON nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    host::PageCall call = host::read_script_message(c.text, kKey, c.own_page);
    EXPECT_EQ(call.refusal, c.refusal) << c.what;
  }
  // An accepted message is marked local and carries the command and the argument object.
  host::PageCall call = host::read_script_message(message(kKey, "plugin:store|get", "{\"key\":\"a\"}"), kKey, true);
  EXPECT_TRUE(call.local);
  EXPECT_EQ(call.request.command, "plugin:store|get");
  EXPECT_EQ(call.request.args, host::Json({{"key", "a"}}));
}

TEST(SchemeRequests, RefuseForeignCallersAndArgumentsThatAreNotBoundedJson) {
  const std::map<std::string, std::string> json = {{"content-type", "application/json; charset=utf-8"}};
  const std::map<std::string, std::string> bytes = {{"content-type", "application/octet-stream"}};
  struct Case {
    std::string what;
    std::map<std::string, std::string> headers;
    std::string body;
    bool local;
    std::optional<std::string> refusal;
  };
  // The content type decides between JSON and raw bytes; a charset parameter still counts as JSON.
  // A foreign caller is refused whatever the body holds.
  const std::vector<Case> cases = {
      {"JSON arguments", json, "{\"path\":\"a\"}", true, std::nullopt},
      {"raw bytes", bytes, std::string("\x00\xff", 2), true, std::nullopt},
      {"a foreign caller", json, "{}", false, "Command plugin:fs|write_file not allowed by ACL"},
      {"a foreign caller with bytes", bytes, "x", false, "Command plugin:fs|write_file not allowed by ACL"},
      {"invalid JSON", json, "{\"path\":", true, "the arguments of plugin:fs|write_file are refused: invalid JSON"},
      {"JSON nested 100,000 deep", json, nested(100000), true,
       "the arguments of plugin:fs|write_file are refused: JSON nested deeper than 512 levels"},
  };
  for (const auto& c : cases) {
    host::PageCall call = host::read_scheme_request("plugin:fs|write_file", c.headers, c.body, c.local);
    EXPECT_EQ(call.refusal, c.refusal) << c.what;
  }
  auto parsed = host::read_scheme_request("plugin:fs|write_file", json, "{\"path\":\"a\"}", true);
  EXPECT_FALSE(parsed.request.is_raw);
  EXPECT_EQ(parsed.request.args, host::Json({{"path", "a"}}));
  auto raw = host::read_scheme_request("plugin:fs|write_file", bytes, std::string("\x00\xff", 2), true);
  EXPECT_TRUE(raw.request.is_raw);
  EXPECT_EQ(raw.request.raw_body, std::string("\x00\xff", 2));
}

TEST(SchemeRequests, AreLocalOnlyFromTheMainViewShowingTheLocalOrigin) {
  struct Case {
    const char* origin;
    bool from_main_view;
    const char* view_uri;
    bool local;
  };
  // Local needs an Origin header exactly equal to the local origin. It also needs a request from
  // the main view while that view shows a URI on the local origin. A missing origin or view URI is
  // never local.
  const Case cases[] = {
      {"tilvex://localhost", true, "tilvex://localhost/desktop/home", true},
      {nullptr, true, "tilvex://localhost/", false},
      {"http://127.0.0.1:8787", true, "tilvex://localhost/", false},
      {"null", true, "tilvex://localhost/", false},
      // The header names the whole origin: what only begins with it is another one.
      {"tilvex://localhost.example.com", true, "tilvex://localhost/", false},
      {"tilvex://localhost:8080", true, "tilvex://localhost/", false},
      {"tilvex://localhost/", true, "tilvex://localhost/", false},
      {"tilvex://local", true, "tilvex://localhost/", false},
      {"tilvex://localhost", false, "tilvex://localhost/", false},
      {"tilvex://localhost", true, "http://127.0.0.1:8787/", false},
      {"tilvex://localhost", true, "tilvex://localhost.example.com/", false},
      {"tilvex://localhost", true, nullptr, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::scheme_request_is_local(c.origin, c.from_main_view, c.view_uri), c.local)
        << (c.origin ? c.origin : "(none)") << " " << (c.view_uri ? c.view_uri : "(none)");
}

TEST(Replies, AreValidUtf8WhateverBytesTheyCarry) {
  // A success embeds the value's JSON as it is, and a failure becomes a JSON string with quotes
  // escaped.
  EXPECT_EQ(host::script_reply_envelope(true, "{\"a\":1}"), "{\"ok\":true,\"value\":{\"a\":1}}");
  EXPECT_EQ(host::script_reply_envelope(false, "no \"such\" file"),
            "{\"ok\":false,\"error\":\"no \\\"such\\\" file\"}");
  EXPECT_EQ(host::script_reply_envelope(false, "caf\x82.txt"),
            "{\"ok\":false,\"error\":\"caf" + kReplacement + ".txt\"}");
  EXPECT_EQ(host::script_reply_envelope(true, "\"caf\x82\""), "{\"ok\":true,\"value\":\"caf" + kReplacement + "\"}");
  // Each invalid byte becomes one replacement character, so two bytes give two.
  EXPECT_EQ(host::scheme_reply_body("failed to open caf\x82\xff"), "failed to open caf" + kReplacement + kReplacement);
  // A lone lead byte with nothing after it is also replaced.
  EXPECT_EQ(host::channel_delivery_script(3, 7, "\"\xc3\""),
            "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__channel(3,7,\"" + kReplacement + "\")");
  EXPECT_EQ(host::event_delivery_script("done\xfe", "null"),
            "window.__TILVEX_HOST__&&window.__TILVEX_HOST__.__event(\"done" + kReplacement + "\",null)");
}

// Records what the application hands to the page.
class RecordingPage : public host::PageSink {
 public:
  void deliver_channel(std::uint64_t, std::uint64_t, const std::string&) override {}
  // Turns each event into the script the page would run.
  void deliver_event(const std::string& event, const std::string& payload_json) override {
    scripts.push_back(host::event_delivery_script(event, payload_json));
  }
  void quit(int) override {}
  std::vector<std::string> scripts;
};

TEST(LogRecords, WithBytesThatAreNotUtf8ReachThePageWithReplacementCharacters) {
  host::Context context;
  context.identifier = "net.tilvex.test";
  // An application with no windows, services or handler, enough to emit events.
  host::Application app(std::move(context), {}, host::StateRegistry{}, {});
  RecordingPage page;
  app.set_page_sink(&page);
  host::GlibMainThread main_thread;
  app.set_main_thread(&main_thread);
  // The same sink the launcher installs: every record also becomes the event "log://log".
  host::configure_logging({host::LogSink::Webview}, [&](host::LogLevel level, const std::string& line) {
    // The level number is the enum value plus one, which makes info show as 3.
    app.emit("log://log", {{"level", static_cast<int>(level) + 1}, {"message", line}});
  });
  // An entry name of a Windows zip tool, CP437 bytes without the UTF-8 flag.
  EXPECT_NO_THROW(host::log_info("vp_setup", "Extracting R\x82sum\x82.txt"));
  host::configure_logging({host::LogSink::Stdout, host::LogSink::Stderr});
  // The event's script arrives only once the default GLib context runs. The loop turns it until a
  // script arrives, at most 100 times.
  for (int turns = 0; page.scripts.empty() && turns < 100; ++turns) g_main_context_iteration(nullptr, FALSE);
  ASSERT_EQ(page.scripts.size(), 1u);
  const std::string& script = page.scripts[0];
  // The whole script is valid UTF-8, even though the logged text was not.
  EXPECT_TRUE(g_utf8_validate_len(script.data(), script.size(), nullptr));
  EXPECT_NE(script.find("__event(\"log://log\",{\"level\":3,\"message\":\""), std::string::npos) << script;
  EXPECT_NE(script.find("[vp_setup][INFO] Extracting R" + kReplacement + "sum" + kReplacement + ".txt\"}"),
            std::string::npos)
      << script;
}

TEST(PageBridge, DrawsAKeyOf128RandomBitsForEachWindow) {
  host::Application app(host::Context{}, {}, host::StateRegistry{}, {});
  host::GlibMainThread main_thread;
  // Two bridges with the same window label still get different keys.
  host::PageBridge first(app, main_thread, "main");
  host::PageBridge second(app, main_thread, "main");
  for (const auto* bridge : {&first, &second})
    EXPECT_TRUE(std::regex_match(bridge->invoke_key(), std::regex("[0-9a-f]{32}"))) << bridge->invoke_key();
  EXPECT_NE(first.invoke_key(), second.invoke_key());
}

TEST(Navigation, StaysOnTheLocalOriginAndSendsOnlyChosenWebLinksOutside) {
  using host::NavigationVerdict;
  struct Case {
    std::string uri;
    bool user_gesture;
    NavigationVerdict verdict;
  };
  // The local origin is followed with or without a gesture. http and https links open outside only
  // with a gesture, and are refused without one. Other schemes, the call scheme and lookalike
  // hosts are refused even with a gesture.
  const std::vector<Case> cases = {
      {"tilvex://localhost/", false, NavigationVerdict::Follow},
      {"tilvex://localhost/desktop/table/42?from=store", true, NavigationVerdict::Follow},
      {"https://example.com/credits", true, NavigationVerdict::OpenOutside},
      {"http://127.0.0.1:8787/", true, NavigationVerdict::OpenOutside},
      {"http://127.0.0.1:8787/", false, NavigationVerdict::Refuse},
      {"https://example.com/credits", false, NavigationVerdict::Refuse},
      {"tilvex-ipc://localhost/plugin%3Astore%7Cset", true, NavigationVerdict::Refuse},
      {"tilvex://localhost.example.com/", true, NavigationVerdict::Refuse},
      {"tilvex://other/", true, NavigationVerdict::Refuse},
      {"file:///etc/passwd", true, NavigationVerdict::Refuse},
      {"about:blank", true, NavigationVerdict::Refuse},
      {"data:text/html,<p>x</p>", true, NavigationVerdict::Refuse},
      {"mailto:help@example.com", true, NavigationVerdict::Refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::decide_navigation(c.uri, c.user_gesture), c.verdict) << c.uri << " gesture " << c.user_gesture;
}

}  // namespace
