#include "host/services/path/path_service.hh"

#include <functional>
#include <limits>
#include <map>
#include <system_error>

#include "host/app/app_handle.hh"
#include "host/app/paths.hh"

namespace host {

namespace {

using Reply = tilvex::Result<Json>;

tilvex::Result<std::vector<std::string>> string_list_arg(const Invoke& call, const std::string& key) {
  auto it = call.args.is_object() ? call.args.find(key) : call.args.end();
  if (!call.args.is_object() || it == call.args.end())
    return tilvex::fail(invalid_args(key, call.command, "command " + call.command + " missing required key " + key));
  if (!it->is_array())
    return tilvex::fail(
        invalid_args(key, call.command, "invalid type: " + describe_json_value(*it) + ", expected a sequence"));
  std::vector<std::string> parts;
  for (const auto& part : *it) {
    if (!part.is_string())
      return tilvex::fail(
          invalid_args(key, call.command, "invalid type: " + describe_json_value(part) + ", expected a string"));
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
  auto it = call.args.find("directory");
  if (it == call.args.end() || !it->is_number_integer())
    return tilvex::fail(invalid_args(
        "directory", call.command,
        it == call.args.end() ? "command " + call.command + " missing required key directory"
                              : "invalid type: " + describe_json_value(*it) + ", expected a base directory number"));
  auto number = integer_within(*it, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
  if (!number) return tilvex::fail(invalid_args("directory", call.command, number.error()));
  auto base = app.base_directory(static_cast<int>(*number));
  if (!base) return tilvex::fail(base.error());
  std::filesystem::path result = *base;
  if (auto sub = call.args.find("path"); sub != call.args.end() && sub->is_string() && !sub->get<std::string>().empty())
    result = normalize_lexically(result / sub->get<std::string>());
  return Json(result.string());
}

Reply join(const Invoke& call, AppHandle&) {
  auto parts = string_list_arg(call, "paths");
  if (!parts) return tilvex::fail(parts.error());
  std::filesystem::path joined;
  for (const auto& part : *parts)
    if (!part.empty()) joined /= part;
  return Json(normalize_lexically(joined).string());
}

Reply resolve(const Invoke& call, AppHandle&) {
  auto parts = string_list_arg(call, "paths");
  if (!parts) return tilvex::fail(parts.error());
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::current_path(error);
  if (error) return tilvex::fail("the current folder is unknown: " + error.message());
  for (const auto& part : *parts)
    if (!part.empty()) resolved /= part;
  return Json(normalize_lexically(resolved).string());
}

Reply normalize(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return tilvex::fail(path.error());
  return Json(normalize_lexically(*path).string());
}

Reply basename(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return tilvex::fail(path.error());
  std::string name = trimmed(*path).filename().string();
  if (name.empty() || name == "/" || name == "." || name == "..")
    return tilvex::fail("the path \"" + *path + "\" has no file name");
  if (auto ext = call.args.find("ext"); ext != call.args.end() && ext->is_string()) {
    const auto& suffix = ext->get_ref<const std::string&>();
    if (!suffix.empty() && name.size() > suffix.size() &&
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      name.resize(name.size() - suffix.size());
  }
  return Json(name);
}

Reply dirname(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return tilvex::fail(path.error());
  std::filesystem::path p = trimmed(*path);
  if (!p.has_relative_path() || !p.has_parent_path())
    return tilvex::fail("the path \"" + *path + "\" has no parent folder");
  return Json(normalize_lexically(p.parent_path()).string());
}

Reply extname(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return tilvex::fail(path.error());
  std::string ext = trimmed(*path).filename().extension().string();
  if (ext.size() < 2) return tilvex::fail("the path \"" + *path + "\" has no extension");
  return Json(ext.substr(1));
}

Reply is_absolute(const Invoke& call, AppHandle&) {
  auto path = string_arg(call, "path");
  if (!path) return tilvex::fail(path.error());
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
    Reply reply = it->second(call, app);
    if (reply) call.responder.resolve_raw_json(reply->dump(-1, ' ', false, Json::error_handler_t::replace));
    else call.responder.reject(reply.error());
    return true;
  }
};

}  // namespace

std::unique_ptr<Service> make_path_service() { return std::make_unique<PathService>(); }

}  // namespace host
