#pragma once
// File helpers of the module.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/platform/replacement_file.hh"
#include "host/platform/result.hh"

namespace vp_setup::detail {

// Files are replaced, never rewritten in place.
using tilvex::platform::ReplacementFile;
using tilvex::platform::copy_file_replacing;

// Reads a whole file.
tilvex::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// Writes to standard output at once, in one piece.
void print(std::string_view text);

}  // namespace vp_setup::detail
