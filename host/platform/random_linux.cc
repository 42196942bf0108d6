/*
 * Fills the buffer from getrandom, looping because a call may return fewer bytes than asked for,
 * and retrying after EINTR.
 */
#include <sys/random.h>

#include <cerrno>
#include <system_error>

#include "host/platform/random.hh"

namespace host::platform {

Result<void> fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return {};
}

}  // namespace host::platform
