#pragma once
// The file of a settings store: one JSON object, pretty-printed with two spaces.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/platform/result.hh"

namespace host {

// The object in the file; nothing when the file is missing, unreadable or not a JSON object.
std::optional<nlohmann::json> read_store_file(const std::filesystem::path& path);

// The text of a store: one member or element a line, two spaces a level, no final line break.
std::string format_store(const nlohmann::json& content);

// Writes the whole store atomically, creating its folder when it is missing.
tilvex::Result<void> write_store_file(const std::filesystem::path& path, const nlohmann::json& content);

}  // namespace host
