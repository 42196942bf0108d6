#include "host/services/fs/fs_scope.hh"

#include <optional>
#include <system_error>

#include "host/services/path/path_ops.hh"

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

std::optional<std::filesystem::path> followed_path(const std::filesystem::path& path) {
  std::error_code error;
  auto result = std::filesystem::weakly_canonical(path, error);
  if (error) return std::nullopt;
  return normalize_lexically(result);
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

tilvex::Result<void> check_fs_path(const AppHandle& app, const ResolvedScope& scope, const std::filesystem::path& resolved) {
  auto refusal = [&] { return tilvex::fail("forbidden path: " + resolved.string()); };
  if (scope.allow.empty()) return refusal();

  Folders written;
  if (auto dir = resolve_base_directory(app, static_cast<int>(BaseDirectory::AppData))) written.app_data = *dir;
  if (auto dir = resolve_base_directory(app, static_cast<int>(BaseDirectory::Temp))) written.temp = *dir;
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
