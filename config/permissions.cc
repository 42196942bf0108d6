#include "config/permissions.hh"

#include <initializer_list>
#include <utility>

namespace tilvex {

namespace {

// Every grant is for the embedded interface in the one window.
host::GrantEntry main_window_entry(std::optional<int> scope = std::nullopt) {
  host::GrantEntry entry;
  entry.local = true;
  entry.windows = {"main"};
  entry.scope = scope;
  return entry;
}

// The fs commands that carry a command scope, and which one.
constexpr int kCopyScope = 1;
constexpr int kExistsScope = 2;
constexpr int kWriteScope = 3;

struct ServiceGrants {
  const char* service;
  std::initializer_list<const char*> commands;
};

// Grants without a scope. The fs commands with scopes are added separately below.
const ServiceGrants kPlainGrants[] = {
    {"app", {"name", "version", "host_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    // "scope-app-index" and "scope-app-recursive" name scope permissions of the file service,
    // not commands: granting them lets nothing run.
    {"fs",
     {"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
      "scope-app-index", "scope-app-recursive"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload", "reset", "save",
      "set", "values"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download_and_install"}},
    {"upload", {"download"}},
    {"window",
     {"available_monitors",
      "close",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "maximize",
      "minimize",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "start_dragging",
      "theme",
      "title",
      "unmaximize"}},
};

std::string identifier(const std::string& service, const std::string& command) {
  return "plugin:" + service + "|" + command;
}

// The application data folder and everything below it.
host::Scope app_data_scope() {
  host::Scope scope;
  scope.allow = {nlohmann::json{{"path", "$APPDATA"}}, nlohmann::json{{"path", "$APPDATA/**"}}};
  return scope;
}

}  // namespace

host::PermissionSet launcher_permission_set() {
  host::PermissionSet set;
  for (const auto& grants : kPlainGrants)
    for (const char* command : grants.commands)
      set.allowed[identifier(grants.service, command)] = {main_window_entry()};

  // "exists" has two entries: the one without a scope adds nothing to the path check, so the
  // scope of the other one decides.
  set.allowed[identifier("fs", "exists")] = {main_window_entry(), main_window_entry(kExistsScope)};
  set.allowed[identifier("fs", "copy_file")] = {main_window_entry(kCopyScope)};
  for (const char* command : {"open", "write", "write_file"})
    set.allowed[identifier("fs", command)] = {main_window_entry(kWriteScope)};

  for (const char* credential : {kCredentialSetToken, kCredentialGetToken, kCredentialDeleteToken})
    set.allowed[credential] = {main_window_entry()};

  for (int scope : {kCopyScope, kExistsScope, kWriteScope}) set.scopes[scope] = app_data_scope();
  // The global fs scope allows nothing, so fs commands without a scope of their own reach no path.
  set.global_scopes["fs"] = host::Scope{};
  return set;
}

}  // namespace tilvex
