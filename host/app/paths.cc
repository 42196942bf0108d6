/*
 * Normalises paths by text alone and tests whether one path lies inside another. It also resolves
 * paths against the application's base folders or the current folder. Every result passes through
 * normalize_lexically, so comparisons with is_within see the same form.
 */
#include "host/app/paths.hh"

#include <string>
#include <system_error>

#include "host/app/app_handle.hh"

namespace host {

std::filesystem::path normalize_lexically(const std::filesystem::path& path) {
  if (path.empty()) return ".";
  std::filesystem::path normal = path.lexically_normal();
  std::string text = normal.string();
  // lexically_normal keeps one trailing separator ("a/b/"); paths here never end with one.
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty()) return ".";
  return text;
}

bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder) {
  std::string p = normalize_lexically(path).string();
  std::string f = normalize_lexically(folder).string();
  if (p == f) return true;
  // For the root folder, any absolute path other than "/" lies within it.
  if (f == "/") return p.size() > 1 && p.front() == '/';
  // The separator check keeps "/data2" from counting as inside "/data".
  return p.size() > f.size() && p.starts_with(f) && p[f.size()] == '/';
}

host::Result<std::filesystem::path> AppHandle::base_directory(BaseDirectory directory) const {
  auto base = locate_directory(directory);
  if (!base) return host::fail(base.error());
  return normalize_lexically(*base);
}

host::Result<std::filesystem::path> AppHandle::resolve_path(const std::filesystem::path& path,
                                                            std::optional<BaseDirectory> base_folder) const {
  std::filesystem::path base;
  if (base_folder) {
    auto resolved = base_directory(*base_folder);
    if (!resolved) return host::fail(resolved.error());
    base = *resolved;
  } else if (!path.is_absolute()) {
    std::error_code error;
    base = std::filesystem::current_path(error);
    if (error) return host::fail("the current folder is unknown: " + error.message());
  }
  // operator/ keeps an absolute `path` as it is.
  return normalize_lexically(base / path);
}

}  // namespace host
