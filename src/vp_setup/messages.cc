/*
 * Gives the module's texts for the user: print hands the whole text to the platform console at
 * once, and size_text writes byte counts in whole units.
 */
#include "src/vp_setup/messages.hh"

#include "host/platform/console.hh"

namespace vp_setup::detail {

void print(std::string_view text) { host::platform::print_whole(text); }

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
  // 16777216 gives "16 MiB"; 1000 is below a MiB and gives "1000 bytes".
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace vp_setup::detail
