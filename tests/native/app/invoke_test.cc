#include "host/app/invoke.hh"

#include <gtest/gtest.h>

#include "host/app/channel.hh"
#include "host/app/state.hh"

namespace {

host::Invoke call_with(const std::string& name, host::Json args) {
  host::Invoke call;
  call.command = name;
  call.args = std::move(args);
  return call;
}

TEST(ArgumentReaders, RefuseMissingAndMistypedValuesWithTheHostsText) {
  struct Case {
    host::Json value;
    std::string found;
  };
  const std::vector<Case> cases = {
      {nullptr, "null"},
      {true, "boolean `true`"},
      {5, "integer `5`"},
      {-3, "integer `-3`"},
      {1.5, "floating point `1.5`"},
      {host::Json::array({1}), "sequence"},
      {host::Json::object({{"a", 1}}), "map"},
  };
  for (const auto& c : cases) {
    auto result = host::string_arg(call_with("run_vpx", {{"tableName", c.value}}), "tableName");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "invalid args `tableName` for command `run_vpx`: invalid type: " + c.found + ", expected a string");
  }
  auto number_for_bool = host::bool_arg(call_with("run_vpx", {{"useLegacy", 1}}), "useLegacy");
  EXPECT_EQ(number_for_bool.error(),
            "invalid args `useLegacy` for command `run_vpx`: invalid type: integer `1`, expected a boolean");
  auto string_for_bool = host::bool_arg(call_with("run_vpx", {{"useLegacy", "x"}}), "useLegacy");
  EXPECT_EQ(string_for_bool.error(),
            "invalid args `useLegacy` for command `run_vpx`: invalid type: string \"x\", expected a boolean");
  auto missing = host::string_arg(call_with("get_rom_file", host::Json::object()), "romFile");
  EXPECT_EQ(missing.error(),
            "invalid args `romFile` for command `get_rom_file`: command get_rom_file missing required key romFile");
}

TEST(ArgumentReaders, AcceptEmptyStringsAndBooleans) {
  auto call = call_with("update_discord_presence", {{"stateText", ""}, {"flag", false}});
  EXPECT_EQ(host::string_arg(call, "stateText").value(), "");
  EXPECT_FALSE(host::bool_arg(call, "flag").value());
}

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> replies;
  {
    host::Responder responder([&](bool ok, const std::string& body) { replies.emplace_back(ok, body); });
    responder.resolve(nullptr);
    responder.reject("late");
  }
  {
    host::Responder dropped([&](bool ok, const std::string& body) { replies.emplace_back(ok, body); });
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[0], std::make_pair(true, std::string("null")));
  EXPECT_FALSE(replies[1].first);
}

TEST(ManagedState, RefusesASecondValueOfTheSameType) {
  struct PresenceLike {
    int value = 0;
  };
  host::StateRegistry registry;
  ASSERT_TRUE(registry.manage(std::make_shared<PresenceLike>()).ok());
  auto second = registry.manage(std::make_shared<PresenceLike>());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().rfind("state for type '", 0), 0u);
  EXPECT_NE(second.error().find("PresenceLike' is already being managed"), std::string::npos);
  EXPECT_NE(registry.get<PresenceLike>(), nullptr);
}

TEST(Channels, NumberMessagesInOrderAndParseTheirArgument) {
  std::vector<std::pair<std::uint64_t, std::string>> seen;
  host::Channel channel(7, [&](std::uint64_t id, std::uint64_t index, const std::string& json) {
    EXPECT_EQ(id, 7u);
    seen.emplace_back(index, json);
  });
  channel.send({{"progress", 1}});
  channel.send({{"progress", 2}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{0}, std::string("{\"progress\":1}")));
  EXPECT_EQ(seen[1].first, 1u);

  EXPECT_EQ(host::Channel::parse_argument("__CHANNEL__:42"), 42u);
  for (const host::Json& bad :
       {host::Json("__CHANNEL__:"), host::Json("__CHANNEL__:4x"), host::Json(42), host::Json("channel:1")})
    EXPECT_FALSE(host::Channel::parse_argument(bad).has_value()) << bad.dump();
}

}  // namespace
