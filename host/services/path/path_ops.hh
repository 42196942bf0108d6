#pragma once
// Path handling shared by the path and file services: base folders by number and lexical
// normalisation (no file-system access, so ".." is removed by text, never followed).
#include <filesystem>
#include <optional>
#include <string>

#include "host/app/app_handle.hh"
#include "host/base/result.hh"

namespace host {

// The folders that a page may name as `baseDir` / `directory`: AppData (14) and Temp (12).
// Any other number is refused with a text that says so.
tilvex::Result<std::filesystem::path> resolve_base_directory(const AppHandle& app, int directory);

// Removes "." and ".." components and repeated or trailing separators by text. ".." at the
// root stays at the root; a relative path keeps its leading "..". The empty path gives ".".
std::filesystem::path normalize_lexically(const std::filesystem::path& path);

// Resolves `path` against the base folder when one is given (an absolute `path` stays as it
// is), else against the current folder, and normalises the result.
tilvex::Result<std::filesystem::path> resolve_with_base(const AppHandle& app, const std::filesystem::path& path,
                                                        std::optional<int> base_directory);

// True when `path` is `folder` itself or lies below it, both compared as normalised text.
bool is_within(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace host
