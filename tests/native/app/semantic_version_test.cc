// Semantic versions and their order: the context's own version and the updater's releases.
#include "host/app/semantic_version.hh"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using host::parse_semantic_version;
using host::SemanticVersion;

SemanticVersion v(const std::string& text) {
  auto parsed = parse_semantic_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? *parsed : SemanticVersion{};
}

TEST(SemanticVersion, ReadsEveryPart) {
  auto version = v("10.20.30-rc.1+build.5");
  EXPECT_EQ(version.major, 10u);
  EXPECT_EQ(version.minor, 20u);
  EXPECT_EQ(version.patch, 30u);
  EXPECT_EQ(version.pre_release, "rc.1");
  EXPECT_EQ(version.build, "build.5");
  EXPECT_EQ(to_string(version), "10.20.30-rc.1+build.5");
}

TEST(SemanticVersion, RefusesWhatIsNotOne) {
  for (const char* text :
       {"", "1", "1.0", "1.0.7.1", "01.0.7", "1.0.07", "1.0.x", "v1.0.7", " 1.0.7", "1.0.7-", "1.0.7+", "1.0.7-rc..1",
        "1.0.7-01", "1.0.7-rc_1", "1.0.7+bu!ld", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_semantic_version(text).ok()) << text;
  }
  // Build identifiers may carry leading zeros; pre-release numbers may not.
  EXPECT_TRUE(parse_semantic_version("1.0.7+001").ok());
}

TEST(SemanticVersion, OrdersByTheRules) {
  // Each pair is strictly ascending.
  const std::vector<std::pair<const char*, const char*>> ascending = {
      {"1.0.7", "1.0.8"},
      {"1.0.7", "1.1.0"},
      {"1.9.9", "2.0.0"},
      {"1.0.9", "1.0.10"},      // numbers, not text
      {"1.0.7-rc.1", "1.0.7"},  // a pre-release is lower than its release
      {"1.0.7-alpha", "1.0.7-alpha.1"},
      {"1.0.7-alpha.1", "1.0.7-alpha.beta"},  // numeric lower than alphanumeric
      {"1.0.7-alpha.beta", "1.0.7-beta"},
      {"1.0.7-beta.2", "1.0.7-beta.11"},
      {"1.0.7-rc.1", "1.0.7-rc.1+build"},
      {"1.0.7", "1.0.7+build"},  // build metadata breaks the tie
      {"1.0.7+build.2", "1.0.7+build.10"},
      {"1.0.7+1", "1.0.7+01"},
      {"1.0.6+zzz", "1.0.7"},
      {"1.0.8-rc.1", "1.0.8"},
  };
  for (const auto& [low, high] : ascending) {
    EXPECT_LT(compare_versions(v(low), v(high)), 0) << low << " < " << high;
    EXPECT_GT(compare_versions(v(high), v(low)), 0) << high << " > " << low;
  }
  EXPECT_EQ(compare_versions(v("1.0.7-rc.1+b"), v("1.0.7-rc.1+b")), 0);
}

}  // namespace
