#pragma once
// Resolved permission set: grants per command identifier, scopes by number.
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace host {

struct Scope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct GrantEntry {
  bool local = true;                  // only pages the host serves itself
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  std::optional<int> scope;           // command scope number
};

struct PermissionSet {
  std::map<std::string, std::vector<GrantEntry>> allowed;
  std::map<std::string, std::vector<GrantEntry>> denied;
  std::map<int, Scope> scopes;
  std::map<std::string, Scope> global_scopes;
};

// What the permission check hands a service: the allow and deny entries of every command
// scope that the selected grant entries reference, plus the service's global scope.
struct ResolvedScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct CallOrigin {
  bool local = false;  // the page was served by the host itself
  std::string window_label;
  std::string webview_label;
};

// The check of every "plugin:" call. Returns the scope when granted, or the refusal text
// "Command <identifier> not allowed by ACL".
struct PermissionDecision {
  bool allowed = false;
  ResolvedScope scope;
  std::string refusal;
};
PermissionDecision check_permission(const PermissionSet& set, const std::string& identifier, const CallOrigin& origin,
                                    const std::string& service_name);

bool glob_match(const std::string& pattern, const std::string& text);

}  // namespace host
