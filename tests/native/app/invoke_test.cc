/*
 * Checks the call plumbing. A Responder answers once and sends a rejection if it is dropped
 * unanswered. The state registry holds one value per type. A Channel numbers its messages and
 * reads channel references out of arguments.
 */
#include "host/app/invoke.hh"

#include <gtest/gtest.h>

#include "host/app/channel.hh"
#include "host/app/state.hh"

namespace {

TEST(Responder, AnswersExactlyOnceAndRejectsWhenDropped) {
  std::vector<std::pair<bool, std::string>> replies;
  {
    host::Responder responder([&](bool ok, const std::string& body) { replies.emplace_back(ok, body); });
    responder.resolve(nullptr);
    // Ignored: only the first answer counts.
    responder.reject("late");
  }
  {
    // Dropped without an answer, so the destructor sends a rejection.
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
  // A second value of the same type is refused, and the first stays readable.
  auto second = registry.manage(std::make_shared<PresenceLike>());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().starts_with("state for type '")) << second.error();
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
  // Indices start at 0 and rise by one for each send, and each message is its JSON text.
  EXPECT_EQ(seen[0], std::make_pair(std::uint64_t{0}, std::string("{\"progress\":1}")));
  EXPECT_EQ(seen[1].first, 1u);

  EXPECT_EQ(host::Channel::parse_argument("__CHANNEL__:42"), 42u);
  // Refused: no digits, trailing letters, a value that is not a string, and another prefix.
  for (const host::Json& bad :
       {host::Json("__CHANNEL__:"), host::Json("__CHANNEL__:4x"), host::Json(42), host::Json("channel:1")})
    EXPECT_FALSE(host::Channel::parse_argument(bad).has_value()) << bad.dump();
}

}  // namespace
