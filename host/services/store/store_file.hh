#pragma once
// The file of a settings store: one JSON object, pretty-printed with two spaces.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "host/base/result.hh"

namespace host {

// The object in the file; nothing when there is no file; why not when the file exists but
// cannot be used (unreadable, not JSON, nested too deep, not an object).
host::Result<std::optional<nlohmann::json>> inspect_store_file(const std::filesystem::path& path);

// The object in the file; nothing when the file is missing or cannot be used.
std::optional<nlohmann::json> read_store_file(const std::filesystem::path& path);

// Reads the file for a store (nothing when there is none). A file that exists but cannot be
// used is first renamed aside to "<name>.unreadable-<UTC time>", so the next write, which
// replaces it, loses nothing; the error then says why and where the file went.
host::Result<std::optional<nlohmann::json>> load_store_file(const std::filesystem::path& path);

// The text of a store: one member or element a line, two spaces a level, no final line break.
std::string format_store(const nlohmann::json& content);

// Writes the whole store atomically, creating its folder when it is missing.
host::Result<void> write_store_file(const std::filesystem::path& path, const nlohmann::json& content);

}  // namespace host
