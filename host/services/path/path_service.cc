/*
 * Carries out the path commands of the page as text operations; resolve also reads the current
 * folder, and resolve_directory reads the app's base folders. handle finds the command in a fixed
 * table and answers at once on the calling thread. It does not use the call's scope, since no
 * command here touches a file.
 */
#include "host/services/path/path_service.hh"

#include <functional>
#include <map>
#include <system_error>

#include "host/app/app_handle.hh"
#include "host/app/paths.hh"

namespace host {

namespace {

// Every element must be a text; ["a", 1] is refused at the second element.
host::Result<std::vector<std::string>> string_list_arg(const Invoke& call, const std::string& key) {
  auto list = required_arg(call, key, &Json::is_array, "a sequence");
  if (!list) return host::fail(list.error());
  std::vector<std::string> parts;
  for (const auto& part : **list) {
    if (!part.is_string()) return host::fail(invalid_args(key, call.command, invalid_type(part, "a string")));
    parts.push_back(part.get<std::string>());
  }
  return parts;
}

// The path without trailing separators, so that "a/b/" has the last component "b".
std::filesystem::path trimmed(const std::string& text) {
  std::string t = text;
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

Reply resolve_directory(const Invoke& call, AppHandle& app) {
  auto directory = base_directory_arg(call, "directory");
  if (!directory) return host::fail(directory.error());
  auto sub = optional_string_arg(call, "path");
  if (!sub) return host::fail(sub.error());
  auto base = app.base_directory(*directory);
  if (!base) return host::fail(base.error());
  std::filesystem::path result = *base;
  // A missing or empty path gives the base folder itself. Joining an absolute path replaces the
  // base, so "/etc" gives "/etc".
  if (*sub && !(*sub)->empty()) result = normalize_lexically(result / **sub);
  return Json(result.string());
}

// `base` with the non-empty parts joined on, as a path; an absolute part starts anew.
Json joined_onto(std::filesystem::path base, const std::vector<std::string>& parts) {
  for (const auto& part : parts)
    if (!part.empty()) base /= part;
  return Json(normalize_lexically(base).string());
}

Reply join(const Invoke& call, AppHandle&) {
  auto parts = string_list_arg(call, "paths");
  if (!parts) return host::fail(parts.error());
  // Starting from the empty path keeps a relative result relative; no non-empty parts give ".".
  return joined_onto({}, *parts);
}

Reply resolve(const Invoke& call, AppHandle&) {
  auto parts = string_list_arg(call, "paths");
  if (!parts) return host::fail(parts.error());
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return host::fail("the current folder is unknown: " + error.message());
  // Starting from the current folder makes the result absolute unless the parts leave it
  // otherwise.
  return joined_onto(current, *parts);
}

Reply normalize(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return host::fail(path.error());
  return Json(normalize_lexically(*path).string());
}

Reply basename(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return host::fail(path.error());
  auto ext = optional_string_arg(call, "ext");
  if (!ext) return host::fail(ext.error());
  std::string name = trimmed(*path).filename().string();
  // For "/" and "" the file name is empty or a lone separator, and "." or ".." name no file.
  if (name.empty() || name == "/" || name == "." || name == "..")
    return host::fail("the path \"" + *path + "\" has no file name");
  if (*ext) {
    const std::string& suffix = **ext;
    // The suffix is removed only when something is left: "file.txt" with ".txt" gives "file",
    // while ".txt" with ".txt" stays ".txt".
    if (!suffix.empty() && name.size() > suffix.size() && name.ends_with(suffix))
      name.resize(name.size() - suffix.size());
  }
  return Json(name);
}

Reply dirname(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return host::fail(path.error());
  std::filesystem::path p = trimmed(*path);
  // "/" has no relative part and "file" has no parent, so both are refused; "/a" gives "/".
  if (!p.has_relative_path() || !p.has_parent_path())
    return host::fail("the path \"" + *path + "\" has no parent folder");
  return Json(normalize_lexically(p.parent_path()).string());
}

Reply extname(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return host::fail(path.error());
  std::string ext = trimmed(*path).filename().extension().string();
  // A name with a leading dot such as ".bashrc" has no extension, and "a." has only "." so it is
  // refused; "a.tar.gz" gives "gz".
  if (ext.size() < 2) return host::fail("the path \"" + *path + "\" has no extension");
  return Json(ext.substr(1));
}

Reply is_absolute(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return host::fail(path.error());
  return Json(std::filesystem::path(*path).is_absolute());
}

class PathService : public Service {
 public:
  std::string name() const override { return "path"; }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    static const std::map<std::string, std::function<Reply(const Invoke&, AppHandle&)>> commands = {
        {"resolve_directory", resolve_directory},
        {"join", join},
        {"resolve", resolve},
        {"normalize", normalize},
        {"basename", basename},
        {"dirname", dirname},
        {"extname", extname},
        {"is_absolute", is_absolute},
    };
    auto it = commands.find(command);
    if (it == commands.end()) return false;
    // The reply is given here, on the calling thread, since none of these commands does
    // file-system work.
    answer(call.responder, it->second(call, app));
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace host
