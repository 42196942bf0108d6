/*
 * Wraps the platform's whole-file read so that a file that is not regular, or is larger than the
 * limit, comes back with a message naming its path. It also formats byte limits for those messages
 * and sends text to the console in one write.
 */
#include "src/vp_setup/file_io.hh"

#include <string>

#include "host/platform/console.hh"

namespace vp_setup::detail {

WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  WholeFile file = host::platform::read_regular_file(path, max_bytes);
  if (file.problem == ReadProblem::kNotRegularFile) file.detail = path.string() + " is not a regular file";
  // The limit reads as size_text gives it: a limit of 1 << 30 gives "... is larger than 1 GiB".
  if (file.problem == ReadProblem::kTooLarge) file.detail = path.string() + " is larger than " + size_text(max_bytes);
  return file;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
  // Only whole multiples get a unit: 1536 MiB is not whole GiB, so it reads "1536 MiB".
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void print(std::string_view text) { host::platform::print_whole(text); }

}  // namespace vp_setup::detail
