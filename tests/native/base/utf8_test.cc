/*
 * Checks is_utf8 and valid_utf8 together: for each input, whether it is well formed, what the
 * repair makes of it, and that the repaired output passes is_utf8.
 */
#include "host/base/utf8.hh"

#include <gtest/gtest.h>

namespace host {
namespace {

// The UTF-8 encoding of U+FFFD.
const std::string R = "\xEF\xBF\xBD";

// Each byte that starts no well-formed sequence becomes one U+FFFD, as GLib's repair does.
TEST(Utf8, RepairReplacesEachByteOfABrokenSequenceAndKeepsTheRest) {
  struct Case {
    const char* what;
    std::string in;
    bool well_formed;
    std::string repaired;
  };
  // A NUL byte counts as well formed, yet the repair still replaces it. A sequence cut short
  // becomes one R per byte, for example two for the first two bytes of the euro sign.
  const Case cases[] = {
      {"ASCII", "plain text", true, "plain text"},
      {"every length of sequence", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB1", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB1"},
      {"the highest scalar value", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"a NUL byte", std::string("a\0b", 3), true, "a" + R + "b"},
      {"a lone continuation byte", "caf\x82.txt", false, "caf" + R + ".txt"},
      {"a truncated sequence",
       "\xE2\x82"
       "a",
       false, R + R + "a"},
      {"a sequence cut by the end", "ok\xF0\x9F\x8E", false, "ok" + R + R + R},
      {"an overlong form", "\xC0\xAF", false, R + R},
      {"an overlong three-byte form", "\xE0\x80\xAF", false, R + R + R},
      {"a surrogate", "\xED\xA0\x80", false, R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, R + R + R + R},
      {"bytes never in UTF-8", "\xFE\xFF", false, R + R},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_utf8(c.in), c.well_formed) << c.what;
    EXPECT_EQ(valid_utf8(c.in), c.repaired) << c.what;
    // Whatever the input, the repair yields text that is_utf8 accepts.
    EXPECT_TRUE(is_utf8(valid_utf8(c.in))) << c.what;
  }
}

}  // namespace
}  // namespace host
