#include "host/app/json_text.hh"

#include <gtest/gtest.h>

namespace host {
namespace {

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Both forms decide alike; the one with the reason says where and why the syntax failed,
// without the library's exception tag.
TEST(ParseBoundedJson, AcceptsOrRefusesByDepthAndSyntax) {
  struct Case {
    std::string text;
    bool ok;
    std::string error;
    std::string reason;  // after "invalid JSON: " in the form with the reason; else its error is `error`
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true, "", ""},
      {nested(kMaxJsonDepth + 1), false, "JSON nested deeper than 512 levels", ""},
      {nested(200000), false, "JSON nested deeper than 512 levels", ""},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"{\"a\":\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"}", true, "", ""},
      {"{\"a\":", false, "invalid JSON",
       "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"", false, "invalid JSON",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"[1]\n[2]", false, "invalid JSON",
       "parse error at line 2, column 1: syntax error while parsing value - unexpected '['; expected end of input"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_bounded_json(c.text);
    auto explained = parse_bounded_json_with_reason(c.text);
    ASSERT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 40);
    ASSERT_EQ(explained.ok(), c.ok) << c.text.substr(0, 40);
    if (c.ok) {
      EXPECT_EQ(explained.value(), parsed.value());
      continue;
    }
    EXPECT_EQ(parsed.error(), c.error);
    EXPECT_EQ(explained.error(), c.reason.empty() ? c.error : "invalid JSON: " + c.reason);
  }
}

TEST(JsonText, ReplacesInvalidUtf8InsteadOfThrowing) {
  nlohmann::json record{{"message", std::string("Applying update: caf\x82.txt")}, {"level", 3}};
  EXPECT_EQ(json_text(record), "{\"level\":3,\"message\":\"Applying update: caf\xEF\xBF\xBD.txt\"}");
  EXPECT_EQ(json_text(nlohmann::json::array({1}), 2), "[\n  1\n]");
}

}  // namespace
}  // namespace host
