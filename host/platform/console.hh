#pragma once
// The process's standard output.
#include <string_view>

namespace host::platform {

// Writes `text` to standard output and flushes it, in one piece even when other threads print.
void print_whole(std::string_view text);

}  // namespace host::platform
