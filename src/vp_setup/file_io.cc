#include "src/vp_setup/file_io.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace vp_setup::detail {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

tilvex::Result<std::vector<std::uint8_t>> read_whole_file(const std::filesystem::path& path) {
  Descriptor in{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return tilvex::fail("cannot open " + path.string() + ": " + os_error(errno));
  struct stat info;
  // One byte more than the file's size, so reaching its end needs no second buffer.
  std::vector<std::uint8_t> bytes(::fstat(in.fd, &info) == 0 && S_ISREG(info.st_mode)
                                      ? static_cast<std::size_t>(info.st_size) + 1
                                      : 65536);
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    ssize_t got = ::read(in.fd, bytes.data() + size, bytes.size() - size);
    if (got < 0) {
      if (errno == EINTR) continue;
      return tilvex::fail("cannot read " + path.string() + ": " + os_error(errno));
    }
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
  }
  bytes.resize(size);
  return bytes;
}

void print(std::string_view text) {
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

}  // namespace vp_setup::detail
