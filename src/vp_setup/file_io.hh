#pragma once
// File helpers of the module.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/replacement_file.hh"

namespace vp_setup::detail {

// Files are replaced, never rewritten in place.
using tilvex::platform::ReplacementFile;
using tilvex::platform::copy_file_replacing;

// Why a whole-file read gave no bytes.
enum class ReadProblem {
  kUnreadable,      // cannot be opened, queried or read
  kNotRegularFile,  // a folder, FIFO, socket or device: refused before any read
  kTooLarge,        // more bytes than the caller allows: refused before any read
};

struct WholeFile {
  std::vector<std::uint8_t> bytes;
  std::optional<ReadProblem> problem;  // set: `bytes` is empty and `detail` says why
  std::string detail;

  explicit operator bool() const { return !problem; }
};

// Reads a whole regular file of at most `max_bytes`. The file is opened without blocking, so a
// FIFO is refused instead of waiting for a writer, and no more than the size it had when opened
// is read, so a file that grows (or a device that never ends) cannot exhaust memory.
WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes);

// "1 GiB", "16 MiB", "512 bytes": a limit as the user reads it.
std::string size_text(std::uint64_t bytes);

// Writes to standard output at once, in one piece.
void print(std::string_view text);

}  // namespace vp_setup::detail
