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

WholeFile problem(ReadProblem kind, std::string detail) {
  WholeFile file;
  file.problem = kind;
  file.detail = std::move(detail);
  return file;
}

}  // namespace

WholeFile read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for good.
  Descriptor in{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
  if (in.fd < 0) return problem(ReadProblem::kUnreadable, "cannot open " + path.string() + ": " + os_error(errno));
  struct stat info;
  if (::fstat(in.fd, &info) != 0)
    return problem(ReadProblem::kUnreadable, "cannot query " + path.string() + ": " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return problem(ReadProblem::kNotRegularFile, path.string() + " is not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes)
    return problem(ReadProblem::kTooLarge, path.string() + " is larger than " + size_text(max_bytes));

  WholeFile file;
  file.bytes.resize(static_cast<std::size_t>(size));
  std::size_t got_total = 0;
  while (got_total < file.bytes.size()) {
    ssize_t got = ::read(in.fd, file.bytes.data() + got_total, file.bytes.size() - got_total);
    if (got < 0) {
      if (errno == EINTR) continue;
      return problem(ReadProblem::kUnreadable, "cannot read " + path.string() + ": " + os_error(errno));
    }
    if (got == 0) break;  // shrunk since it was queried
    got_total += static_cast<std::size_t>(got);
  }
  file.bytes.resize(got_total);
  return file;
}

std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = 1 << 20, kGiB = 1 << 30;
  if (bytes >= kGiB && bytes % kGiB == 0) return std::to_string(bytes / kGiB) + " GiB";
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

void print(std::string_view text) {
  ::flockfile(stdout);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  ::funlockfile(stdout);
}

}  // namespace vp_setup::detail
