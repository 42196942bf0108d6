#pragma once
// What the module writes for the user: progress lines on standard output, and sizes in its texts.
#include <cstdint>
#include <string>
#include <string_view>

namespace vp_setup::detail {

// Writes to standard output at once, in one piece.
void print(std::string_view text);

// "1 GiB", "16 MiB", "512 bytes": a limit as the user reads it.
std::string size_text(std::uint64_t bytes);

}  // namespace vp_setup::detail
