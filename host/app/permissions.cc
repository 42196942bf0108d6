#include "host/app/permissions.hh"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace host {

namespace {

// Matches a bracket class starting at pattern[at] == '['. Sets `end` past the closing ']'.
// Returns false for `matched` when the class does not match `c`; `valid` is false when the
// class is never closed (the '[' is then taken literally).
struct ClassResult {
  bool valid = false;
  bool matched = false;
  std::size_t end = 0;
};

ClassResult match_class(const std::string& pattern, std::size_t at, char c) {
  ClassResult result;
  std::size_t i = at + 1;
  bool negated = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negated = true;
    ++i;
  }
  bool first = true;
  bool hit = false;
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    char low = pattern[i];
    char high = low;
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = pattern[i + 2];
      i += 3;
    } else {
      i += 1;
    }
    if (c >= low && c <= high) hit = true;
  }
  if (i >= pattern.size()) return result;  // never closed
  result.valid = true;
  result.end = i + 1;
  // A class never matches the separator, like '*' and '?'.
  result.matched = c != '/' && (hit != negated);
  return result;
}

class Matcher {
 public:
  Matcher(const std::string& pattern, const std::string& text)
      : p_(pattern), t_(text), memo_((pattern.size() + 1) * (text.size() + 1), 0) {}

  bool run() { return match(0, 0); }

 private:
  // Memoised so that patterns with many stars stay linear in practice.
  bool match(std::size_t pi, std::size_t ti) {
    char& seen = memo_[pi * (t_.size() + 1) + ti];
    if (seen != 0) return seen == 1;
    bool result = compute(pi, ti);
    seen = result ? 1 : 2;
    return result;
  }

  bool compute(std::size_t pi, std::size_t ti) {
    if (pi == p_.size()) return ti == t_.size();
    char pc = p_[pi];
    if (pc == '*') {
      bool double_star = pi + 1 < p_.size() && p_[pi + 1] == '*';
      if (double_star) {
        std::size_t after = pi + 2;
        // "**/" at the start of a component also stands for no folder at all.
        bool component_start = pi == 0 || p_[pi - 1] == '/';
        if (component_start && after < p_.size() && p_[after] == '/' && match(after + 1, ti)) return true;
        for (std::size_t k = ti; k <= t_.size(); ++k)
          if (match(after, k)) return true;
        return false;
      }
      for (std::size_t k = ti; k <= t_.size(); ++k) {
        if (match(pi + 1, k)) return true;
        if (k < t_.size() && t_[k] == '/') break;
      }
      return false;
    }
    if (ti == t_.size()) return false;
    if (pc == '?') return t_[ti] != '/' && match(pi + 1, ti + 1);
    if (pc == '[') {
      ClassResult cls = match_class(p_, pi, t_[ti]);
      if (cls.valid) return cls.matched && match(cls.end, ti + 1);
    }
    return pc == t_[ti] && match(pi + 1, ti + 1);
  }

  const std::string& p_;
  const std::string& t_;
  std::vector<char> memo_;  // 0 unknown, 1 match, 2 no match
};

bool any_matches(const std::vector<std::string>& patterns, const std::string& label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, label); });
}

bool entry_matches(const GrantEntry& entry, const CallOrigin& origin) {
  // Remote entries would need address patterns, which this form of the set does not carry:
  // such an entry matches no page rather than every remote page.
  if (!entry.local || !origin.local) return false;
  return any_matches(entry.windows, origin.window_label) ||
         (!origin.webview_label.empty() && any_matches(entry.webviews, origin.webview_label));
}

void add_scope(ResolvedScope& into, const Scope& scope) {
  into.allow.insert(into.allow.end(), scope.allow.begin(), scope.allow.end());
  into.deny.insert(into.deny.end(), scope.deny.begin(), scope.deny.end());
}

}  // namespace

bool glob_match(const std::string& pattern, const std::string& text) { return Matcher(pattern, text).run(); }

PermissionDecision check_permission(const PermissionSet& set, const std::string& identifier, const CallOrigin& origin,
                                    const std::string& service_name) {
  PermissionDecision decision;
  decision.refusal = "Command " + identifier + " not allowed by ACL";

  if (auto denied = set.denied.find(identifier); denied != set.denied.end()) {
    for (const auto& entry : denied->second)
      if (entry_matches(entry, origin)) return decision;
  }

  auto allowed = set.allowed.find(identifier);
  if (allowed == set.allowed.end()) return decision;
  std::vector<const GrantEntry*> selected;
  for (const auto& entry : allowed->second)
    if (entry_matches(entry, origin)) selected.push_back(&entry);
  if (selected.empty()) return decision;

  for (const GrantEntry* entry : selected) {
    if (!entry->scope) continue;
    if (auto scope = set.scopes.find(*entry->scope); scope != set.scopes.end())
      add_scope(decision.scope, scope->second);
  }
  if (auto global = set.global_scopes.find(service_name); global != set.global_scopes.end())
    add_scope(decision.scope, global->second);

  decision.allowed = true;
  decision.refusal.clear();
  return decision;
}

}  // namespace host
