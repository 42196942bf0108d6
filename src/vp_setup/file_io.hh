#pragma once
// File helpers of the module. A file is never rewritten in place: the new content goes to a
// hidden file beside it that replaces it in one rename, so a crash leaves the old file or the
// new one, never half of either.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "host/platform/result.hh"

namespace vp_setup::detail {

class ReplacementFile {
 public:
  // Creates the new file in the folder of `destination`, which must exist.
  static tilvex::Result<ReplacementFile> create(const std::filesystem::path& destination);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();  // removes the new file unless it was committed

  tilvex::Result<void> write(std::span<const std::uint8_t> bytes);
  // Gives the file `mode` (default: the mode of the file it replaces, else the usual mode
  // of a new file) and puts it in the destination's place.
  tilvex::Result<void> commit(std::optional<mode_t> mode = std::nullopt);

 private:
  ReplacementFile(int fd, std::filesystem::path temp, std::filesystem::path destination)
      : fd_(fd), temp_(std::move(temp)), destination_(std::move(destination)) {}
  int fd_ = -1;
  std::filesystem::path temp_;
  std::filesystem::path destination_;
};

// Copies `source` over `destination` (created or replaced), keeping the source's permission
// bits. The destination's folder is not created.
tilvex::Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination);

// Reads a whole file.
tilvex::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path);

// Writes to standard output at once, in one piece.
void print(std::string_view text);

}  // namespace vp_setup::detail
