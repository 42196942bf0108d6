// The readers of a call's arguments, and the one refusal text they give in every service.
#include "host/app/arguments.hh"

#include <gtest/gtest.h>

#include <map>

#include "host/app/invoke.hh"
#include "tests/native/support/page_json.hh"

namespace {

using host::Json;

// Builds a call carrying only a command and its arguments, as the readers receive it.
host::Invoke call_with(const std::string& name, Json args) {
  host::Invoke call;
  call.command = name;
  call.args = std::move(args);
  return call;
}

TEST(ArgumentReaders, RefuseMissingAndMistypedValuesWithTheHostsText) {
  struct Case {
    Json value;
    std::string found;
  };
  // Every JSON kind except a string, each with the wording the refusal uses for it. Negative
  // integers are worded the same way as positive ones.
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {1.5, "floating point `1.5`"},
      {Json::array({1}), "sequence"},
      {Json::object({{"a", 1}}), "map"},
  };
  for (const auto& c : cases) {
    // The refusal names both the key and the command, then the found type and the expected one.
    auto result = host::string_arg(call_with("run_vpx", {{"tableName", c.value}}), "tableName");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "invalid args `tableName` for command `run_vpx`: invalid type: " + c.found + ", expected a string");
  }
  // An integer is refused in place of a boolean rather than read as true.
  auto number_for_bool = host::bool_arg(call_with("run_vpx", {{"useLegacy", 1}}), "useLegacy");
  EXPECT_EQ(number_for_bool.error(),
            "invalid args `useLegacy` for command `run_vpx`: invalid type: integer `1`, expected a boolean");
  auto string_for_bool = host::bool_arg(call_with("run_vpx", {{"useLegacy", "x"}}), "useLegacy");
  EXPECT_EQ(string_for_bool.error(),
            "invalid args `useLegacy` for command `run_vpx`: invalid type: string \"x\", expected a boolean");
  // A missing key gets its own text after the same prefix, naming the command and the key without
  // backticks.
  auto missing = host::string_arg(call_with("get_rom_file", Json::object()), "romFile");
  EXPECT_EQ(missing.error(),
            "invalid args `romFile` for command `get_rom_file`: command get_rom_file missing required key romFile");
}

TEST(ArgumentReaders, AcceptEmptyStringsAndBooleans) {
  auto call = call_with("update_discord_presence", {{"stateText", ""}, {"flag", false}});
  // An empty string is a value, not a missing argument.
  EXPECT_EQ(host::string_arg(call, "stateText").value(), "");
  EXPECT_FALSE(host::bool_arg(call, "flag").value());
}

// The shown overloads put quotes around strings, so an empty string reads as two quotes and stays
// distinct from an absent value's "nothing".
std::string shown(const std::string& text) { return "\"" + text + "\""; }
std::string shown(std::chrono::milliseconds span) { return std::to_string(span.count()) + " ms"; }
std::string shown(host::BaseDirectory folder) { return folder == host::BaseDirectory::AppData ? "AppData" : "Temp"; }
template <class T>
std::string shown(const std::optional<T>& value) {
  return value ? shown(*value) : "nothing";
}
// What a reader gave: the value as text, or the refusal.
template <class T>
std::string outcome(const host::Result<T>& read) {
  return read ? shown(read.value()) : read.error();
}

// What the reader of `key` gives for the call, as text.
std::string read_as(const std::string& key, const host::Invoke& call) {
  // Each key picks its reader. autoSave passes its own expectation text, which then replaces
  // "milliseconds" in type refusals.
  if (key == "proxy") return outcome(host::optional_string_arg(call, key));
  if (key == "timeout") return outcome(host::optional_milliseconds_arg(call, key));
  if (key == "autoSave")
    return outcome(host::optional_milliseconds_arg(call, key, "a boolean or a number of milliseconds"));
  if (key == "directory") return outcome(host::base_directory_arg(call, key));
  // Any other key is read from the "options" object, with an empty object when the call has none.
  // This is why the {} case gives "nothing".
  return outcome(host::base_directory_option(call, call.args.value("options", Json::object()), key));
}

// The readers of values a command may go without, and of base folders by number: what each
// gives for what the page sent, with the identifier the page sent in every refusal. Numbers
// come as the page's text, so those that are not negative arrive unsigned.
TEST(ArgumentReaders, OptionalValuesAndBaseFolders) {
  // The identifier each reader's calls come with.
  const std::map<std::string, std::string> command_of = {{"proxy", "plugin:updater|check"},
                                                         {"timeout", "plugin:updater|check"},
                                                         {"autoSave", "plugin:store|load"},
                                                         {"directory", "plugin:path|resolve_directory"},
                                                         {"baseDir", "plugin:fs|exists"}};
  const std::string timeout = "invalid args `timeout` for command `plugin:updater|check`: ";
  const std::string directory = "invalid args `directory` for command `plugin:path|resolve_directory`: ";
  // Refusals from the options reader name `options` as the argument and put the inner key before
  // the reason.
  const std::string base_dir = "invalid args `options` for command `plugin:fs|exists`: baseDir: ";
  const std::string milliseconds = ", expected an integer from 0 to 2147483647 milliseconds";
  const std::string int_range = ", expected an integer from -2147483648 to 2147483647";
  // The refusal for a number that fits but names no folder this host handles.
  auto unsupported = [](const std::string& number) {
    return "base directory " + number + " is not supported by this host (only AppData 14 and Temp 12 are)";
  };
  struct Case {
    const char* reader;
    const char* args;
    std::string expected;
  };
  // For timeout, a string is a type refusal while 1.5 and out-of-range integers are value
  // refusals. For directory, 14.0 is a type refusal, and -14 fits in 32 bits, so it reaches the
  // unsupported text instead of the range text.
  const std::vector<Case> cases = {
      {"proxy", R"({})", "nothing"},
      {"proxy", R"({"proxy":null})", "nothing"},
      {"proxy", R"({"proxy":"http://proxy:3128"})", "\"http://proxy:3128\""},
      {"proxy", R"({"proxy":5})",
       "invalid args `proxy` for command `plugin:updater|check`: invalid type: integer `5`, expected a string"},
      {"timeout", R"({})", "nothing"},
      {"timeout", R"({"timeout":0})", "0 ms"},
      {"timeout", R"({"timeout":2147483647})", "2147483647 ms"},
      {"timeout", R"({"timeout":"30"})", timeout + "invalid type: string \"30\", expected milliseconds"},
      // 2^32 + 30 is 30 in 32 bits.
      {"timeout", R"({"timeout":4294967326})", timeout + "invalid value: integer `4294967326`" + milliseconds},
      {"timeout", R"({"timeout":-5})", timeout + "invalid value: integer `-5`" + milliseconds},
      {"timeout", R"({"timeout":1.5})", timeout + "invalid value: floating point `1.5`" + milliseconds},
      {"autoSave", R"({"autoSave":"100"})",
       "invalid args `autoSave` for command `plugin:store|load`: invalid type: string \"100\", expected a boolean or "
       "a number of milliseconds"},
      {"directory", R"({"directory":14})", "AppData"},
      {"directory", R"({"directory":12})", "Temp"},
      {"directory", R"({"directory":7})", unsupported("7")},
      {"directory", R"({"directory":-14})", unsupported("-14")},
      // 2^32 + 14 and 2^64 - 2^32 + 12 would wrap to AppData and Temp as 32-bit numbers.
      {"directory", R"({"directory":4294967310})", directory + "invalid value: integer `4294967310`" + int_range},
      {"directory", R"({"directory":18446744069414584332})",
       directory + "invalid value: integer `18446744069414584332`" + int_range},
      {"directory", R"({"directory":14.0})",
       directory + "invalid type: floating point `14.0`, expected a base directory number"},
      {"directory", R"({"directory":"AppData"})",
       directory + "invalid type: string \"AppData\", expected a base directory number"},
      {"directory", R"({})", directory + "command plugin:path|resolve_directory missing required key directory"},
      {"baseDir", R"({})", "nothing"},
      {"baseDir", R"({"options":{"baseDir":null}})", "nothing"},
      {"baseDir", R"({"options":{"baseDir":12}})", "Temp"},
      {"baseDir", R"({"options":{"baseDir":3}})", unsupported("3")},
      {"baseDir", R"({"options":{"baseDir":18446744073709551615}})",
       base_dir + "invalid value: integer `18446744073709551615`" + int_range},
      {"baseDir", R"({"options":{"baseDir":true}})",
       base_dir + "invalid type: boolean `true`, expected a base directory number"},
  };
  // command_of.at throws for a reader missing from the map, so each case needs a reader listed
  // there.
  for (const auto& c : cases) {
    EXPECT_EQ(read_as(c.reader, call_with(command_of.at(c.reader), host::testing::page_json(c.args))), c.expected)
        << c.reader << " " << c.args;
  }
}

}  // namespace
