/*
 * Locks stdout's stdio stream across the write and flush so concurrent prints stay whole.
 */
#include <cstdio>

#include "host/platform/console.hh"

namespace host::platform {

void print_whole(std::string_view text) {
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

}  // namespace host::platform
