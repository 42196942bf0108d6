#include "host/base/ascii.hh"

#include <gtest/gtest.h>

namespace host {
namespace {

// Only A-Z change: their neighbours and every byte above ASCII stay as they are.
TEST(Ascii, LowerChangesOnlyTheLettersAToZ) {
  struct Case {
    const char* what;
    std::string in;
    std::string lower;
  };
  const Case cases[] = {
      {"a header name", "Content-Type", "content-type"},
      {"both ends of the range", "AZ", "az"},
      {"the neighbours of the range", "@[`{", "@[`{"},
      {"UTF-8 letters", "\xC3\x84\xC3\x96X", "\xC3\x84\xC3\x96x"},
      {"bytes that Latin-1 calls letters", "\xC4\xD6", "\xC4\xD6"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), c.lower) << c.what;
}

}  // namespace
}  // namespace host
