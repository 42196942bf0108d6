#include "host/services/fs/fs_scope.hh"

#include <optional>
#include <system_error>
#include <vector>

#include "host/app/paths.hh"

namespace host {

namespace {

struct Folders {
  std::optional<std::filesystem::path> app_data;
  std::optional<std::filesystem::path> temp;
};

// The pattern of a scope entry with its folder variable replaced; nothing when the entry has
// no pattern or names a folder that is unknown here (such an entry matches no path).
std::optional<std::string> expand(const nlohmann::json& entry, const Folders& folders) {
  const nlohmann::json* pattern = &entry;
  if (entry.is_object()) {
    auto it = entry.find("path");
    if (it == entry.end()) return std::nullopt;
    pattern = &*it;
  }
  if (!pattern->is_string()) return std::nullopt;
  const std::string& text = pattern->get_ref<const std::string&>();
  if (text.empty() || text[0] != '$') return text;

  auto end = text.find('/');
  std::string variable = text.substr(0, end);
  std::string rest = end == std::string::npos ? "" : text.substr(end);
  const std::optional<std::filesystem::path>* folder = nullptr;
  if (variable == "$APPDATA") folder = &folders.app_data;
  if (variable == "$TEMP") folder = &folders.temp;
  if (folder == nullptr || !folder->has_value()) return std::nullopt;
  std::string base = (*folder)->string();
  if (base == "/" && !rest.empty()) base.clear();
  return escape_glob(base) + rest;
}

bool any_match(const std::vector<nlohmann::json>& entries, const Folders& folders, const std::string& path) {
  for (const auto& entry : entries) {
    auto pattern = expand(entry, folders);
    if (pattern && glob_match(*pattern, path)) return true;
  }
  return false;
}

bool permitted(const ResolvedScope& scope, const Folders& folders, const std::string& path) {
  return any_match(scope.allow, folders, path) && !any_match(scope.deny, folders, path);
}

// More links than this in one path is a loop (the kernel's own bound is 40).
constexpr int kMaxLinksFollowed = 40;

// The path with every symbolic link followed, dangling ones included: what an open with
// O_CREAT would reach. Components after one that does not exist are taken as written.
// Nothing when a component cannot be looked at or the links loop.
std::optional<std::filesystem::path> followed_path(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> pending;  // components still to walk, the next one last
  for (const auto& part : path.relative_path()) pending.insert(pending.begin(), part);
  std::filesystem::path reached = "/";
  bool missing = false;
  int links = 0;
  while (!pending.empty()) {
    std::filesystem::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      reached = reached.parent_path();
      continue;
    }
    std::filesystem::path next = reached / part;
    if (missing) {
      reached = std::move(next);
      continue;
    }
    std::error_code error;
    auto status = std::filesystem::symlink_status(next, error);
    if (error && status.type() != std::filesystem::file_type::not_found) {
      // Below a file that is not a folder nothing exists either.
      if (error != std::errc::not_a_directory) return std::nullopt;
    }
    if (status.type() == std::filesystem::file_type::symlink) {
      if (++links > kMaxLinksFollowed) return std::nullopt;
      auto target = std::filesystem::read_symlink(next, error);
      if (error) return std::nullopt;
      if (target.is_absolute()) reached = "/";
      const std::filesystem::path relative = target.relative_path();
      std::vector<std::filesystem::path> parts(relative.begin(), relative.end());
      for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
      continue;
    }
    if (status.type() == std::filesystem::file_type::not_found || error) missing = true;
    reached = std::move(next);
  }
  return normalize_lexically(reached);
}

}  // namespace

std::string escape_glob(const std::string& literal) {
  std::string escaped;
  for (char c : literal) {
    if (c == '*' || c == '?' || c == '[' || c == ']') {
      escaped += '[';
      escaped += c;
      escaped += ']';
    } else {
      escaped += c;
    }
  }
  return escaped;
}

host::Result<void> check_fs_path(const AppHandle& app, const ResolvedScope& scope,
                                 const std::filesystem::path& resolved) {
  auto refusal = [&] { return host::fail("forbidden path: " + resolved.string()); };
  if (scope.allow.empty()) return refusal();

  Folders written;
  if (auto dir = app.base_directory(BaseDirectory::AppData)) written.app_data = *dir;
  if (auto dir = app.base_directory(BaseDirectory::Temp)) written.temp = *dir;
  if (!permitted(scope, written, resolved.string())) return refusal();

  // The same check with every symbolic link followed, in the path and in the folders alike.
  Folders followed;
  if (written.app_data) followed.app_data = followed_path(*written.app_data);
  if (written.temp) followed.temp = followed_path(*written.temp);
  auto real = followed_path(resolved);
  if (!real || !permitted(scope, followed, real->string())) return refusal();
  return {};
}

}  // namespace host
