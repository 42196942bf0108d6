#pragma once
// The file of a settings store: one JSON object, pretty-printed with two spaces.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "host/base/result.hh"

namespace host {

// A settings file holds kilobytes: a larger one is taken as unusable before anything is read.
inline constexpr std::uint64_t kMaxStoreFileBytes = std::uint64_t{16} << 20;

// What lies at a store's path.
struct StoreFile {
  enum class Kind {
    kMissing,
    kContent,         // `content` is the object
    kUnusable,        // a regular file that cannot be used (unreadable, too large, not JSON,
                      // nested too deep, not an object): `why`
    kNotRegularFile,  // a folder, a FIFO, a link to one...: never read
  };
  Kind kind = Kind::kMissing;
  nlohmann::json content;
  std::string why;
};
StoreFile inspect_store_file(const std::filesystem::path& path);

// The object in the file; nothing when the file is missing or cannot be used.
std::optional<nlohmann::json> read_store_file(const std::filesystem::path& path);

// Reads the file for a store (nothing when there is none). A regular file that cannot be used
// is first renamed aside to "<name>.unreadable-<UTC time>", so the next write, which replaces
// it, loses nothing; the error then says why and where the file went. Anything else at the path
// (a folder, a FIFO, a link to one) is left where it is, and the error says so.
host::Result<std::optional<nlohmann::json>> load_store_file(const std::filesystem::path& path);

// The text of a store: one member or element a line, two spaces a level, no final line break.
std::string format_store(const nlohmann::json& content);

// Writes the whole store atomically, creating its folder when it is missing. Refused when
// something other than a regular file is at the path: the write would take its place.
host::Result<void> write_store_file(const std::filesystem::path& path, const nlohmann::json& content);

}  // namespace host
