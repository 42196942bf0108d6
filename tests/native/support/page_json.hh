#pragma once
// Arguments as the page sends them: JSON text read by the bridge's own parser. A number that
// is not negative then arrives unsigned, as it does from the page, not as the signed integer
// that a C++ literal makes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string_view>

#include "host/app/json_text.hh"

namespace host::testing {

inline nlohmann::json page_json(std::string_view text) {
  auto parsed = host::parse_bounded_json(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : nlohmann::json();
}

}  // namespace host::testing
