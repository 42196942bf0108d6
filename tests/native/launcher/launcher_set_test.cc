// The launcher's permission set: what it grants, and what the file commands may reach through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "config/permissions.hh"
#include "host/services/fs/fs_service.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/scratch_dir.hh"

namespace {

namespace fs = std::filesystem;
using host::CallOrigin;
using nlohmann::json;

const CallOrigin kMain{true, "main", "main"};

// Takes the text between the seven characters of plugin: and the first bar, so plugin:fs|exists
// gives fs. With no bar it takes everything after the seventh character, so run_vpx gives the
// empty string.
std::string service_of(const std::string& identifier) {
  auto bar = identifier.find('|');
  return identifier.substr(7, bar - 7);
}

TEST(LauncherPermissionSet, GrantsEveryCommandOnceToTheMainWindow) {
  const host::PermissionSet set = tilvex::launcher_permission_set();
  std::map<std::string, int> per_service;
  for (const auto& [identifier, entries] : set.allowed) {
    ASSERT_TRUE(identifier.starts_with("plugin:")) << identifier;
    ++per_service[service_of(identifier)];
    // plugin:fs|exists is the only identifier with two entries (an unscoped one and a scoped one,
    // see FileScopes); every other identifier has exactly one.
    ASSERT_EQ(entries.size(), identifier == "plugin:fs|exists" ? 2u : 1u) << identifier;
    for (const auto& entry : entries) {
      // Every entry is local, names only the main window, and lists no webviews, which is why
      // RemotePagesAndOtherWindowsGetNothing finds nothing open to other origins.
      EXPECT_TRUE(entry.local) << identifier;
      EXPECT_EQ(entry.windows, std::vector<std::string>{"main"}) << identifier;
      EXPECT_TRUE(entry.webviews.empty()) << identifier;
    }
  }
  const std::map<std::string, int> expected = {
      {"app", 3},   {"event", 4},  {"fs", 13},   {"menu", 22},   {"path", 8},   {"process", 1}, {"resources", 1},
      {"shell", 1}, {"store", 14}, {"tray", 11}, {"updater", 2}, {"upload", 1}, {"window", 30}, {"credential", 3},
  };
  // Comparing the whole map catches an identifier added, dropped or moved to another service.
  EXPECT_EQ(per_service, expected);
  // The service counts add up to 114: 111 for all services but credential, plus credential's 3.
  EXPECT_EQ(set.allowed.size(), 111u + 3u);
  // The set has no deny list; everything not listed is refused.
  EXPECT_TRUE(set.denied.empty());
}

TEST(LauncherPermissionSet, FileScopes) {
  const host::PermissionSet set = tilvex::launcher_permission_set();
  std::map<std::string, std::vector<std::optional<int>>> scoped;
  for (const auto& [identifier, entries] : set.allowed)
    for (const auto& entry : entries)
      if (entry.scope) scoped[identifier].push_back(entry.scope);
  const std::map<std::string, std::vector<std::optional<int>>> expected = {
      {"plugin:fs|copy_file", {1}}, {"plugin:fs|exists", {2}},     {"plugin:fs|open", {3}},
      {"plugin:fs|write", {3}},     {"plugin:fs|write_file", {3}},
  };
  EXPECT_EQ(scoped, expected);
  // The first of the two exists entries has no scope, so the scoped one is the second.
  EXPECT_FALSE(set.allowed.at("plugin:fs|exists")[0].scope);

  const std::vector<json> app_data = {json{{"path", "$APPDATA"}}, json{{"path", "$APPDATA/**"}}};
  ASSERT_EQ(set.scopes.size(), 3u);
  // All three numbered scopes allow the same two patterns and deny nothing.
  for (int number : {1, 2, 3}) {
    EXPECT_EQ(set.scopes.at(number).allow, app_data) << number;
    EXPECT_TRUE(set.scopes.at(number).deny.empty()) << number;
  }
  // The fs global scope exists but is empty, so file access rests only on the per-command scopes
  // above.
  ASSERT_EQ(set.global_scopes.size(), 1u);
  EXPECT_TRUE(set.global_scopes.at("fs").allow.empty());
  EXPECT_TRUE(set.global_scopes.at("fs").deny.empty());
}

TEST(LauncherPermissionSet, CheckOfIdentifiers) {
  const host::PermissionSet set = tilvex::launcher_permission_set();
  struct Case {
    const char* identifier;
    bool allowed;
  };
  const Case cases[] = {
      {"plugin:window|toggle_maximize", false},
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:window|maximize", true},
      {"plugin:updater|download", false},
      {"plugin:updater|install", false},
      {"plugin:updater|check", true},
      {"plugin:updater|download_and_install", true},
      {"plugin:fs|read", false},
      {"plugin:fs|seek", false},
      {"plugin:fs|fstat", false},
      {"plugin:fs|ftruncate", false},
      {"plugin:fs|remove", false},
      {"plugin:fs|rename", false},
      {"plugin:image|new", false},
      {"plugin:image|from_bytes", false},
      {"plugin:webview|create_webview", false},
      {"plugin:webview|print", false},
      {"plugin:process|exit", false},
      {"plugin:process|restart", true},
      {"plugin:shell|execute", false},
      {"plugin:shell|spawn", false},
      {"plugin:shell|kill", false},
      {"plugin:shell|stdin_write", false},
      {"plugin:shell|open", true},
      {"plugin:log|log", false},
      {"plugin:tray|new", true},  // granted, never called by the interface
      {"plugin:menu|popup", true},
      {"plugin:store|get", true},
      {"plugin:upload|upload", false},
      {"plugin:upload|download", true},
      {"plugin:credential|set_token", true},
      {"plugin:credential|get_token", true},
      {"plugin:credential|delete_token", true},
      {"plugin:fs|scope-app-index", true},
      {"run_vpx", false},  // own commands are not in the set; the router never asks for them
  };
  for (const auto& c : cases) {
    // The service name is taken from the identifier itself; for run_vpx it is empty.
    auto decision = host::check_permission(set, c.identifier, kMain, service_of(c.identifier));
    EXPECT_EQ(decision.allowed, c.allowed) << c.identifier;
    if (!c.allowed) {
      // Every refusal uses the same text, with the full identifier in it.
      EXPECT_EQ(decision.refusal, std::string("Command ") + c.identifier + " not allowed by ACL");
    }
  }
}

TEST(LauncherPermissionSet, RemotePagesAndOtherWindowsGetNothing) {
  const host::PermissionSet set = tilvex::launcher_permission_set();
  for (const auto& [identifier, entries] : set.allowed) {
    // The same main window reached from an origin whose first flag is false is refused, because
    // every entry requires local.
    EXPECT_FALSE(host::check_permission(set, identifier, {false, "main", "main"}, service_of(identifier)).allowed)
        << identifier;
    // A local origin from a window other than main is refused, because main is the only window
    // listed.
    EXPECT_FALSE(
        host::check_permission(set, identifier, {true, "settings", "settings"}, service_of(identifier)).allowed)
        << identifier;
    // Each granted identifier is allowed for the main window itself, so the two refusals above
    // come from the origin alone.
    EXPECT_TRUE(host::check_permission(set, identifier, kMain, service_of(identifier)).allowed) << identifier;
  }
}

// The file service behind the launcher's check, with the application data folder in a
// scratch folder that each test empties first. The folder lasts the whole process, as the one
// handle of the process keeps its root.
class LauncherFileAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    // A function-local static, so the folder is made once and removed only at process exit, after
    // every test that uses the handle.
    static const host::testing::ScratchDir process_root;
    root_ = process_root.path();
    // Empties the folder rather than replacing it, because the handle keeps this same root for the
    // whole process.
    for (const auto& entry : fs::directory_iterator(root_)) fs::remove_all(entry.path());
    app_data_ = root_ / "data";
    fs::create_directories(app_data_);
    // The handle is shared by the process and only pointed to here, so the fixture never owns or
    // frees it.
    app_ = &host::testing::process_app_handle(root_);
    fs::create_directories(root_ / "tmp");
  }

  host::testing::Reply call(const std::string& identifier, json args, std::map<std::string, std::string> headers = {},
                            std::string raw = {}, bool is_raw = false) {
    // Every identifier is checked as an fs call from the main window; a refusal becomes a failed
    // reply carrying the refusal text, and the service is never called.
    auto decision = host::check_permission(set_, identifier, kMain, "fs");
    if (!decision.allowed) return {false, decision.refusal};
    // The scope chosen by the check goes with the call, so the service limits paths by the entry
    // that allowed the command.
    return host::testing::call_service(
        *service_, *app_, {identifier, std::move(args), std::move(raw), is_raw, std::move(headers)}, decision.scope);
  }

  static json app_data_options() { return {{"baseDir", 14}}; }

  // Each test gets its own permission set and fs service, while the handle and folder are shared.
  host::PermissionSet set_ = tilvex::launcher_permission_set();
  std::unique_ptr<host::Service> service_ = host::make_fs_service();
  fs::path root_, app_data_;
  host::testing::FakeAppHandle* app_ = nullptr;
};

TEST_F(LauncherFileAccess, ExistsInsideAndOutsideTheDataFolder) {
  fs::create_directories(app_data_ / "framework/VPinMame/nvram");
  // A file inside the data folder, so exists has one path that is there and one that is not.
  std::ofstream(app_data_ / "framework/VPinMame/nvram/abc.nv") << "x";

  struct Case {
    std::string path;
    json options;
    bool ok;
    std::string body;
  };
  const std::string outside = "forbidden path: ";
  const Case cases[] = {
      {"framework/VPinMame/nvram/abc.nv", app_data_options(), true, "true"},
      {"framework/VPinMame/nvram/abc.nv.U", app_data_options(), true, "false"},
      {"", app_data_options(), true, "true"},  // the folder itself
      {"framework/../framework/VPinMame", app_data_options(), true, "true"},
      {"/etc/passwd", json::object(), false, outside + "/etc/passwd"},
      {"/etc/passwd", app_data_options(), false, outside + "/etc/passwd"},
      {"../../etc/passwd", app_data_options(), false, outside + (root_.parent_path() / "etc/passwd").string()},
      {"..", app_data_options(), false, outside + root_.string()},
      {"../data-other/x", app_data_options(), false, outside + (root_ / "data-other/x").string()},
      {"x", {{"baseDir", 12}}, false, outside + (root_ / "tmp/x").string()},
      {app_data_.string() + "/framework", json::object(), true, "true"},
  };
  for (const auto& c : cases) {
    auto reply = call("plugin:fs|exists", {{"path", c.path}, {"options", c.options}});
    EXPECT_EQ(reply.ok, c.ok) << c.path << ": " << reply.body;
    // Each refusal body shows the path after it was resolved, not the text sent.
    EXPECT_EQ(reply.body, c.body) << c.path;
  }
}

TEST_F(LauncherFileAccess, CommandsWithoutScopeReachNoPath) {
  std::ofstream(app_data_ / "settings.store") << "{}";
  const std::pair<const char*, std::string> cases[] = {
      {"plugin:fs|mkdir", "framework"},
      {"plugin:fs|mkdir", ""},
      {"plugin:fs|mkdir", "/tmp/tilvex-acl-never"},
      {"plugin:fs|read_file", "settings.store"},
      {"plugin:fs|read_text_file", "settings.store"},
      {"plugin:fs|read_text_file_lines", "settings.store"},
      {"plugin:fs|read_dir", ""},
  };
  for (const auto& [identifier, path] : cases) {
    auto reply = call(identifier, {{"path", path}, {"options", app_data_options()}});
    // Builds the path the refusal should name: empty means the data folder, a leading slash keeps
    // the path as given, anything else is joined to the data folder.
    fs::path resolved = path.empty() ? app_data_ : path[0] == '/' ? fs::path(path) : app_data_ / path;
    EXPECT_FALSE(reply.ok) << identifier << " " << path;
    EXPECT_EQ(reply.body, "forbidden path: " + resolved.string()) << identifier;
  }
  // Besides the refusals, the folder and the /tmp path checked here show that mkdir created
  // nothing.
  EXPECT_FALSE(fs::exists(app_data_ / "framework"));
  EXPECT_FALSE(fs::exists("/tmp/tilvex-acl-never"));
}

TEST_F(LauncherFileAccess, CopyAndWriteStayInside) {
  std::ofstream(app_data_ / "a.nv") << "nvram";
  auto copy = [&](const std::string& from, const std::string& to) {
    return call("plugin:fs|copy_file",
                {{"fromPath", from}, {"toPath", to}, {"options", {{"fromPathBaseDir", 14}, {"toPathBaseDir", 14}}}});
  };
  // Copies where both sides are inside the data folder succeed and make the new file.
  EXPECT_TRUE(copy("a.nv", "b.nv").ok);
  EXPECT_TRUE(fs::exists(app_data_ / "b.nv"));
  // A destination outside is refused and nothing is written there, and a source outside is refused
  // so nothing is copied in.
  auto out = copy("a.nv", "../stolen.nv");
  EXPECT_EQ(out.body, "forbidden path: " + (root_ / "stolen.nv").string());
  EXPECT_FALSE(fs::exists(root_ / "stolen.nv"));
  std::ofstream(root_ / "outside.txt") << "secret";
  EXPECT_EQ(copy("../outside.txt", "c.nv").body, "forbidden path: " + (root_ / "outside.txt").string());
  EXPECT_FALSE(fs::exists(app_data_ / "c.nv"));

  auto write = [&](const std::string& path) {
    // write_file takes its arguments from headers, with options as JSON text, and the data as a
    // raw body.
    return call("plugin:fs|write_file", json::object(), {{"path", path}, {"options", R"({"baseDir":14})"}}, "bytes",
                true);
  };
  EXPECT_TRUE(write("w.nv").ok);
  // The path header is percent-decoded before the scope check, so ..%2Fw.nv resolves to root_/w.nv
  // and is refused.
  EXPECT_EQ(write("..%2Fw.nv").body, "forbidden path: " + (root_ / "w.nv").string());
  EXPECT_FALSE(fs::exists(root_ / "w.nv"));
}

TEST_F(LauncherFileAccess, SymbolicLinkOutOfTheFolderIsRefused) {
  fs::create_directories(root_ / "elsewhere");
  std::ofstream(root_ / "elsewhere/file") << "x";
  // The link lies inside the data folder but points to a folder outside it.
  fs::create_directory_symlink(root_ / "elsewhere", app_data_ / "link");
  auto reply = call("plugin:fs|exists", {{"path", "link/file"}, {"options", app_data_options()}});
  // The refusal names the path through the link, which shows the check follows the link to where
  // it leads.
  EXPECT_EQ(reply.body, "forbidden path: " + (app_data_ / "link/file").string());
  auto write =
      call("plugin:fs|write_file", json::object(), {{"path", "link/new"}, {"options", R"({"baseDir":14})"}}, "x", true);
  EXPECT_FALSE(write.ok);
  // The write through the link fails and nothing is created in the folder it points to.
  EXPECT_FALSE(fs::exists(root_ / "elsewhere/new"));
}

TEST_F(LauncherFileAccess, ScopeIdentifiersAreNoCommands) {
  // They pass the check, but no command answers to them.
  EXPECT_TRUE(host::check_permission(set_, "plugin:fs|scope-app-recursive", kMain, "fs").allowed);
  host::Invoke invoke;
  invoke.command = "plugin:fs|scope-app-recursive";
  // handle returns false: the fs service does not treat the scope name as a command, though the
  // permission check allows it.
  EXPECT_FALSE(service_->handle("scope-app-recursive", invoke, {}, *app_));
}

}  // namespace
