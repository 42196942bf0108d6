// The path service: base folders by number and lexical path operations.
#include "host/services/path/path_service.hh"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/page_json.hh"

namespace {

using nlohmann::json;

// Runs every case below through the service in one test, so a failing case reports its command and
// arguments and the remaining cases still run.
TEST(PathService, Commands) {
  // Kept for the process: the runtime's workers outlive their handle.
  static auto& app = *new host::testing::FakeAppHandle("/home/u/.local/share/net.tilvex.client", "/tmp");
  // One service instance answers every case in order.
  auto service = host::make_path_service();
  // Taken once up front; the resolve case with relative parts expects this folder joined in front
  // of them.
  const std::string cwd = std::filesystem::current_path().string();

  // One row per call: the command name without its "plugin:path|" prefix, the arguments object,
  // whether the call must succeed, and the expected reply.
  struct Case {
    const char* command;
    json args;
    bool ok;
    json reply;  // for an error: a text the message contains
  };
  // Worked cases of the lexical rules: a later absolute part restarts a join ("a", "/b" gives
  // "/b"), ".." removes the part before it ("a", "..", "b" gives "b"), ".." above the root stays
  // at the root but is kept at the front of a relative path, an empty path normalises to ".", a
  // trailing slash is dropped before taking a base name, and a leading-dot name such as ".bashrc"
  // has no extension. The third large value is 2^64 - 2, which is -2 read as signed. A null option
  // counts as absent.
  const Case cases[] = {
      {"resolve_directory", {{"directory", 14}}, true, "/home/u/.local/share/net.tilvex.client"},
      {"resolve_directory", {{"directory", 12}}, true, "/tmp"},
      {"resolve_directory",
       {{"directory", 14}, {"path", "framework"}},
       true,
       "/home/u/.local/share/net.tilvex.client/framework"},
      {"resolve_directory", {{"directory", 7}}, false, "base directory 7 is not supported by this host"},
      {"resolve_directory", {{"directory", "AppData"}}, false, "invalid args `directory`"},
      // 2^32 + 14 and 2^64 - 2^32 + 12 would wrap to AppData and Temp as 32-bit numbers; the page
      // sends them as text, which reads as unsigned.
      {"resolve_directory", host::testing::page_json(R"({"directory":4294967310})"), false,
       "invalid value: integer `4294967310`"},
      {"resolve_directory", host::testing::page_json(R"({"directory":18446744069414584332})"), false,
       "invalid value: integer `18446744069414584332`"},
      {"resolve_directory", host::testing::page_json(R"({"directory":18446744073709551614})"), false,
       "invalid value: integer `18446744073709551614`"},
      // An option of the wrong type is refused, never taken for its absence.
      {"resolve_directory",
       {{"directory", 14}, {"path", 5}},
       false,
       "invalid args `path` for command `plugin:path|resolve_directory`: invalid type: integer `5`, expected a "
       "string"},
      {"resolve_directory", {{"directory", 14}, {"path", nullptr}}, true, "/home/u/.local/share/net.tilvex.client"},
      {"join", {{"paths", {"/tmp", "update.tfwu"}}}, true, "/tmp/update.tfwu"},
      {"join", {{"paths", {"a", "b/", "c.txt"}}}, true, "a/b/c.txt"},
      {"join", {{"paths", {"a", "/b"}}}, true, "/b"},
      {"join", {{"paths", {"a", "..", "b"}}}, true, "b"},
      {"join", {{"paths", {"a", 3}}}, false, "invalid args `paths`"},
      {"join", {{"paths", "a"}}, false, "invalid args `paths`"},
      {"normalize", {{"path", "a/./b/../c/"}}, true, "a/c"},
      {"normalize", {{"path", "/../x"}}, true, "/x"},
      {"normalize", {{"path", "../x"}}, true, "../x"},
      {"normalize", {{"path", ""}}, true, "."},
      {"resolve", {{"paths", {"a", "b"}}}, true, cwd + "/a/b"},
      {"resolve", {{"paths", {"/x", "..", "y"}}}, true, "/y"},
      {"basename", {{"path", "/a/b.txt"}}, true, "b.txt"},
      {"basename", {{"path", "/a/b/"}}, true, "b"},
      {"basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, true, "b"},
      {"basename", {{"path", "/"}}, false, "has no file name"},
      {"basename",
       {{"path", "/a/b.txt"}, {"ext", 5}},
       false,
       "invalid args `ext` for command `plugin:path|basename`: invalid type: integer `5`, expected a string"},
      {"basename",
       {{"path", "/a/b.txt"}, {"ext", {".txt"}}},
       false,
       "invalid args `ext` for command `plugin:path|basename`: invalid type: sequence, expected a string"},
      {"dirname", {{"path", "/a/b.txt"}}, true, "/a"},
      {"dirname", {{"path", "/a"}}, true, "/"},
      {"dirname", {{"path", "a"}}, false, "has no parent folder"},
      {"dirname", {{"path", "/"}}, false, "has no parent folder"},
      {"extname", {{"path", "a/b.tar.gz"}}, true, "gz"},
      {"extname", {{"path", "a/.bashrc"}}, false, "has no extension"},
      {"extname", {{"path", "a/b"}}, false, "has no extension"},
      {"is_absolute", {{"path", "/a"}}, true, true},
      {"is_absolute", {{"path", "a"}}, true, false},
  };
  // Each case is sent under its full "plugin:path|..." name, so routing by the whole command text
  // is exercised too.
  for (const auto& c : cases) {
    auto reply = host::testing::call_service(*service, app, std::string("plugin:path|") + c.command, c.args);
    // Success is compared first and the body printed on a mismatch, since for an error the body
    // carries the message.
    EXPECT_EQ(reply.ok, c.ok) << c.command << " " << c.args.dump() << ": " << reply.body;
    // The reply is parsed as JSON only when both sides agree on success; an expected success that
    // failed was already reported above, and its body may not be JSON.
    if (c.ok && reply.ok) {
      EXPECT_EQ(reply.json(), c.reply) << c.command << " " << c.args.dump();
    } else if (!c.ok) {
      // Errors are matched as a substring, so the expected text can leave out the command name and
      // other context the service adds around it.
      EXPECT_NE(reply.body.find(c.reply.get<std::string>()), std::string::npos) << c.command << ": " << reply.body;
    }
  }
}

}  // namespace
