#pragma once
// Whole-file replacement through a temporary file in the same folder and a rename, so that a
// crash leaves either the previous content or the new one, never part of a file.
#include <filesystem>
#include <string_view>

#include "host/base/result.hh"

namespace host {

// Writes `bytes` as the new content of `path`. A replaced file keeps its permission bits; a
// new one gets the usual mode of a new file.
tilvex::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Copies the regular file `from` over `to` (created or replaced), with the source's permission bits.
tilvex::Result<void> copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace host
