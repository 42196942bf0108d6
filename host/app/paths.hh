#pragma once
// Lexical path handling shared by the services: no file-system access, so ".." is removed by
// text, never followed. The base folders, which need the application's folders, are members of
// the handle (AppHandle::base_directory and AppHandle::resolve_path, in paths.cc).
#include <filesystem>

namespace host {

// Removes "." and ".." components and repeated or trailing separators by text. ".." at the
// root stays at the root; a relative path keeps its leading "..". The empty path gives ".".
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// True when `path` is `folder` itself or lies below it, both compared as normalised text.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace host
