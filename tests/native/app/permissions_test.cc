// The permission check itself, on small sets made here: entry selection, deny, scope gathering
// and the glob syntax of window labels and paths.
#include "host/app/permissions.hh"

#include <gtest/gtest.h>

namespace {

using host::CallOrigin;
using host::GrantEntry;
using host::PermissionDecision;
using host::PermissionSet;
using nlohmann::json;

// Builds one grant entry for the tables below. A local entry applies only to calls from a local
// origin, as the cases show, and scope stays empty unless a test links the entry to a numbered
// scope set.
GrantEntry entry(std::vector<std::string> windows, std::optional<int> scope = std::nullopt, bool local = true) {
  GrantEntry e;
  e.local = local;
  e.windows = std::move(windows);
  e.scope = scope;
  return e;
}

// A local call whose two label fields both read main; most cases start from it.
const CallOrigin kMain{true, "main", "main"};

TEST(GlobMatch, Patterns) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // The rows pin down the glob rules. A single * never crosses a slash while ** does, ? takes one
  // non-slash character, and classes take ! for negation and ranges. A ] placed first in a class
  // is literal, and the whole text must match.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"m*", "main", true},
      {"*", "", true},
      {"*", "a/b", false},
      {"**", "a/b", true},
      {"/d/**", "/d/x", true},
      {"/d/**", "/d/x/y/z", true},
      {"/d/**", "/d", false},
      {"/d/**", "/dx/y", false},
      {"/d/**/b", "/d/b", true},
      {"/d/**/b", "/d/x/y/b", true},
      {"/d/*/c", "/d/b/c", true},
      {"/d/*/c", "/d/b/x/c", false},
      {"?", "a", true},
      {"?", "/", false},
      {"[ab]x", "bx", true},
      {"[ab]x", "cx", false},
      {"[!ab]x", "cx", true},
      {"[a-c]", "b", true},
      {"[*]", "*", true},
      {"[*]", "x", false},
      {"[]]", "]", true},
      {"[a", "[a", true},  // an unclosed class is a literal '['
      {"a*b*c*d", "aXbYcZd", true},
      {"a*b*c*d", "aXbYcZ", false},
  };
  // Each failure prints its pattern and text, so the row can be found.
  for (const auto& c : cases)
    EXPECT_EQ(host::glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(GlobMatch, ManyStarsStayFast) {
  // Backtracking without memory would take exponential time here.
  std::string pattern;
  // Thirty stars, each followed by a, then a final b that 200 letters a never supply, so every way
  // of splitting the text must fail.
  for (int i = 0; i < 30; ++i) pattern += "*a";
  EXPECT_FALSE(host::glob_match(pattern + "b", std::string(200, 'a')));
}

TEST(CheckPermission, SelectsEntriesByOriginAndWindow) {
  PermissionSet set;
  // Three identifiers: one granted to an exact window, one to a window glob, and one granted only
  // to non-local pages.
  set.allowed["plugin:x|run"] = {entry({"main"})};
  set.allowed["plugin:x|glob"] = {entry({"tool-*"})};
  set.allowed["plugin:x|remote"] = {entry({"main"}, std::nullopt, false)};

  struct Case {
    const char* identifier;
    CallOrigin origin;
    bool allowed;
  };
  // Identifier lookup is exact, so RUN finds no entry; a remote origin matches neither a local
  // entry nor a non-local one that has no address patterns.
  const Case cases[] = {
      {"plugin:x|run", kMain, true},
      {"plugin:x|run", {false, "main", "main"}, false},  // a remote page is granted nothing
      {"plugin:x|run", {true, "other", "other"}, false},
      {"plugin:x|run", {true, "main2", "main2"}, false},
      {"plugin:x|glob", {true, "tool-1", "tool-1"}, true},
      {"plugin:x|glob", kMain, false},
      {"plugin:x|remote", {false, "main", "main"}, false},  // no address patterns: matches no page
      {"plugin:x|remote", kMain, false},
      {"plugin:x|missing", kMain, false},
      {"plugin:x|RUN", kMain, false},
  };
  for (const auto& c : cases) {
    // The last argument names the service whose global scope may be added; nothing here has one.
    PermissionDecision decision = host::check_permission(set, c.identifier, c.origin, "x");
    EXPECT_EQ(decision.allowed, c.allowed) << c.identifier << " from " << c.origin.window_label;
    if (!c.allowed) {
      // Every refusal carries the same text, whether the identifier is unknown or the origin does
      // not match.
      EXPECT_EQ(decision.refusal, std::string("Command ") + c.identifier + " not allowed by ACL");
    }
  }
}

TEST(CheckPermission, DenyWins) {
  PermissionSet set;
  // The allow entry matches every window through *, and the deny entry overrides it only for main,
  // so other stays allowed.
  set.allowed["plugin:x|run"] = {entry({"*"})};
  set.denied["plugin:x|run"] = {entry({"main"})};
  EXPECT_FALSE(host::check_permission(set, "plugin:x|run", kMain, "x").allowed);
  EXPECT_TRUE(host::check_permission(set, "plugin:x|run", {true, "other", "other"}, "x").allowed);
}

TEST(CheckPermission, GathersScopesOfSelectedEntriesAndTheGlobalScope) {
  PermissionSet set;
  // The first entry for main has no scope, the second links scope 1, and the third, for window
  // other, links scope 2.
  set.allowed["plugin:fs|a"] = {entry({"main"}), entry({"main"}, 1), entry({"other"}, 2)};
  set.allowed["plugin:fs|b"] = {entry({"main"})};
  // Each scope set pairs an allow list with a deny list: scope 1 allows /one and denies
  // /one/secret.
  set.scopes[1] = {{json{{"path", "/one"}}}, {json{{"path", "/one/secret"}}}};
  set.scopes[2] = {{json{{"path", "/two"}}}, {}};
  // Global scopes are keyed by service name, so they apply to every identifier of fs.
  set.global_scopes["fs"] = {{json{{"path", "/global"}}}, {}};

  PermissionDecision a = host::check_permission(set, "plugin:fs|a", kMain, "fs");
  ASSERT_TRUE(a.allowed);
  // Scope 2 belongs to an entry of another window and is not gathered.
  EXPECT_EQ(a.scope.allow, (std::vector<json>{json{{"path", "/one"}}, json{{"path", "/global"}}}));
  EXPECT_EQ(a.scope.deny, (std::vector<json>{json{{"path", "/one/secret"}}}));

  PermissionDecision b = host::check_permission(set, "plugin:fs|b", kMain, "fs");
  ASSERT_TRUE(b.allowed);
  // Entry b links no scope, so only the global scope is gathered.
  EXPECT_EQ(b.scope.allow, (std::vector<json>{json{{"path", "/global"}}}));

  // Another service's global scope is not added.
  set.allowed["plugin:other|c"] = {entry({"main"})};
  EXPECT_TRUE(host::check_permission(set, "plugin:other|c", kMain, "other").scope.allow.empty());
}

}  // namespace
