// The endpoint's placeholders and the release document reader.
#include "host/services/updater/release.hh"

#include <gtest/gtest.h>

namespace {

using namespace host::updater;
using nlohmann::json;

// Both the literal `{{name}}` form and its percent-encoded `%7B%7Bname%7D%7D` form are replaced,
// in the path and the query alike; the expected values show target windows and arch x86_64.
TEST(Endpoint, FillsBothPlaceholderForms) {
  EXPECT_EQ(expand_endpoint("https://api.example/launcher/update/{{current_version}}", "1.0.7"),
            "https://api.example/launcher/update/1.0.7");
  EXPECT_EQ(
      expand_endpoint(
          "https://h/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/%7B%7Bcurrent_version%7D%7D?t={{target}}&a={{arch}}", "1.0.7"),
      "https://h/windows/x86_64/1.0.7?t=windows&a=x86_64");
  // The encoded version: "+" and control characters, nothing else.
  EXPECT_EQ(encode_version("1.0.7+build.1"), "1.0.7%2Bbuild.1");
  // The explicit length 7 keeps both control bytes; 0x01 and 0x7f become uppercase %01 and %7F.
  EXPECT_EQ(encode_version(std::string("1.0.7\x01\x7f", 7)), "1.0.7%01%7F");
  // Only "+" is encoded in this version; "-" and "." pass through.
  EXPECT_EQ(expand_endpoint("https://h/{{current_version}}", "1.0.7-rc.1+b"), "https://h/1.0.7-rc.1%2Bb");
}

// Accepted: a leap day in a leap year, a leap second, lowercase "t" and "z", fractional seconds,
// and numeric offsets with a colon.
TEST(Rfc3339, AcceptsAndRefuses) {
  for (const char* good : {"2024-02-29T12:00:00Z", "2023-12-31T23:59:60Z", "2024-01-01t00:00:00.123456z",
                           "2024-06-01T08:30:00+02:00", "2024-06-01T08:30:00-11:45"}) {
    EXPECT_TRUE(check_rfc3339(good).ok()) << good;
  }
  // Refused: a bare date, a space separator, a leap day outside a leap year, month 13, hour 24, a
  // missing offset, an offset without a colon, an empty fraction, and trailing text.
  for (const char* bad : {"", "2024-06-01", "2024-06-01 08:30:00Z", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
                          "2024-06-01T24:00:00Z", "2024-06-01T08:30:00", "2024-06-01T08:30:00+0200",
                          "2024-06-01T08:30:00.Z", "2024-06-01T08:30:00Zjunk", "yesterday"}) {
    auto result = check_rfc3339(bad);
    EXPECT_FALSE(result.ok()) << bad;
    // The guard keeps `error()` from being read on a result that wrongly succeeded.
    if (!result.ok()) {
      EXPECT_FALSE(result.error().empty());
    }
  }
}

// Both leading "v" characters of "vv1.0.8" are dropped, and the unknown "extra" field is ignored;
// the top-level url and signature serve the target when there is no platforms object.
TEST(ReleaseDocument, ReadsTheFields) {
  auto doc =
      read_release_document(json::parse(R"({"version":"vv1.0.8","notes":"Fixes","pub_date":"2024-06-01T08:30:00Z",
    "url":"https://dl.example/a.zip","signature":"c2ln","extra":[1,2]})"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  EXPECT_EQ(doc->version_text, "1.0.8");
  EXPECT_EQ(doc->notes, "Fixes");
  EXPECT_EQ(doc->pub_date, "2024-06-01T08:30:00Z");
  auto download = select_download(*doc, "windows-x86_64");
  ASSERT_TRUE(download.ok());
  EXPECT_EQ(download->url, "https://dl.example/a.zip");
  EXPECT_EQ(download->signature, "c2ln");

  // "name" supplies the version when "version" is absent, and notes and pub_date stay empty when
  // not given.
  auto named = read_release_document(json::parse(R"({"name":"v2.0.0","url":"https://x/","signature":"s"})"));
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ(named->version_text, "2.0.0");
  EXPECT_FALSE(named->notes.has_value());
  EXPECT_FALSE(named->pub_date.has_value());
}

// Once a platforms object is present, the top-level url is not used: a target missing from the
// object is an error rather than falling back to it.
TEST(ReleaseDocument, PlatformsWinOverTopLevelFields) {
  auto doc = read_release_document(json::parse(R"({"version":"1.0.8","url":"https://top/level.zip",
    "platforms":{"windows-x86_64":{"url":"https://dl/win.zip","signature":"d2lu"},
                 "linux-x86_64":{"url":"https://dl/linux.zip","signature":"bGlu"}}})"));
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto download = select_download(*doc, "windows-x86_64");
  ASSERT_TRUE(download.ok());
  EXPECT_EQ(download->url, "https://dl/win.zip");
  EXPECT_EQ(download->signature, "d2lu");
  auto other = select_download(*doc, "linux-x86_64");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->url, "https://dl/linux.zip");
  auto missing = select_download(*doc, "windows-aarch64");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the platform `windows-aarch64` was not found on the response `platforms` object");
}

// The version must be a three-part string, pub_date must be RFC 3339, and url must be absolute. A
// missing top-level url or signature has its own message, unlike a missing field inside a platform
// entry, and both are caught at read time.
TEST(ReleaseDocument, RefusalTexts) {
  struct Case {
    const char* body;
    std::string error;  // exact, or a prefix when `prefix`
    bool prefix;
  };
  const std::vector<Case> cases = {
      {R"({"url":"https://x/","signature":"s"})", "missing field `version`", false},
      {R"({"version":"1.0","url":"https://x/","signature":"s"})", "invalid value for `version`: ", true},
      {R"({"version":8,"url":"https://x/","signature":"s"})", "invalid type for `version`", true},
      {R"({"version":"1.0.8","pub_date":"June 1st","url":"https://x/","signature":"s"})",
       "invalid value for `pub_date`: ", true},
      {R"({"version":"1.0.8","signature":"s"})", "the `url` field was not set on the updater response", false},
      {R"({"version":"1.0.8","url":"https://x/"})", "the `signature` field was not set on the updater response", false},
      {R"({"version":"1.0.8","url":"not an address","signature":"s"})", "invalid value for `url`: ", true},
      {R"({"version":"1.0.8","platforms":{"windows-x86_64":{"signature":"s"}}})", "missing field `url`", true},
      {R"({"version":"1.0.8","platforms":{"windows-x86_64":{"url":"relative/path","signature":"s"}}})",
       "invalid value for `url`: ", true},
      {R"({"version":"1.0.8","platforms":{"windows-x86_64":{"url":"https://x/"}}})", "missing field `signature`", true},
      {R"(["1.0.8"])", "invalid type: a sequence", true},
  };
  for (const auto& c : cases) {
    auto doc = read_release_document(json::parse(c.body));
    ASSERT_FALSE(doc.ok()) << c.body;
    // Prefix cases leave the parser's detail after the colon unchecked.
    if (c.prefix) EXPECT_TRUE(doc.error().starts_with(c.error)) << c.body << " gave " << doc.error();
    else EXPECT_EQ(doc.error(), c.error) << c.body;
  }
}

}  // namespace
