/*
 * Closes, writes and reads through a Descriptor's raw number with POSIX calls, retrying any call
 * that a signal interrupted (EINTR) and turning every other errno into a failure with the OS's
 * text.
 */
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "host/platform/descriptor.hh"

namespace host::platform {

void Descriptor::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Result<void> Descriptor::close() {
  if (::close(release()) != 0) return fail(std::generic_category().message(errno));
  return {};
}

Result<void> write_all(const Descriptor& file, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(file.get(), bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(std::generic_category().message(errno));
    }
    // A short write only moves the span on: with 10 bytes and 4 written, the next call writes the
    // remaining 6.
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return {};
}

Result<void> write_all(const Descriptor& file, std::string_view bytes) {
  return write_all(file,
                   std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::size_t> read_some(const Descriptor& file, std::span<char> into) {
  for (;;) {
    ssize_t got = ::read(file.get(), into.data(), into.size());
    // Zero is end of file, returned as a size, not a failure.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(std::generic_category().message(errno));
  }
}

}  // namespace host::platform
