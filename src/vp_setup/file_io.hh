#pragma once
// File helpers of the module.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/files.hh"
#include "host/platform/replacement_file.hh"

namespace vp_setup::detail {

// Files are replaced, never rewritten in place.
using host::platform::copy_file_replacing;
using host::platform::ReplacementFile;

// Whole-file reads: the detail names the file and what was refused.
using host::platform::ReadProblem;
using host::platform::WholeFile;

// Reads a whole regular file of at most `max_bytes` (see platform::read_regular_file), with a
// detail for every problem.
WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "1 GiB", "16 MiB", "512 bytes": a limit as the user reads it.
std::string size_text(std::uint64_t bytes);

// Writes to standard output at once, in one piece.
void print(std::string_view text);

}  // namespace vp_setup::detail
