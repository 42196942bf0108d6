#include "src/vp_setup/file_io.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vp_setup::detail {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[64];
  std::snprintf(name, sizeof name, ".tilvex-%016llx%04llx.part", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(counter.fetch_add(1) & 0xffff));
  return name;
}

tilvex::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return tilvex::fail(os_error(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(done));
  }
  return {};
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

tilvex::Result<ReplacementFile> ReplacementFile::create(const std::filesystem::path& destination) {
  std::filesystem::path folder = destination.parent_path();
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path temp = folder / temp_name();
    // 0666 so that the usual umask applies, as for any new file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ReplacementFile(fd, std::move(temp), destination);
    if (errno != EEXIST) return tilvex::fail("cannot create a file in " + folder.string() + ": " + os_error(errno));
  }
  return tilvex::fail("cannot create a file in " + folder.string() + ": no free name");
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), destination_(std::move(other.destination_)) {
  other.temp_.clear();
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

tilvex::Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  auto done = write_all(fd_, bytes);
  if (!done) return tilvex::fail("cannot write " + destination_.string() + ": " + done.error());
  return {};
}

tilvex::Result<void> ReplacementFile::commit(std::optional<mode_t> mode) {
  if (!mode) {
    struct stat old;
    if (::lstat(destination_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 0777;
  }
  if (mode && ::fchmod(fd_, *mode) != 0)
    return tilvex::fail("cannot set the permissions of " + destination_.string() + ": " + os_error(errno));
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return tilvex::fail("cannot write " + destination_.string() + ": " + os_error(errno));
  if (::rename(temp_.c_str(), destination_.c_str()) != 0)
    return tilvex::fail("cannot replace " + destination_.string() + ": " + os_error(errno));
  temp_.clear();
  return {};
}

tilvex::Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination) {
  Descriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return tilvex::fail("cannot open " + source.string() + ": " + os_error(errno));
  struct stat info;
  if (::fstat(in.fd, &info) != 0) return tilvex::fail("cannot read " + source.string() + ": " + os_error(errno));
  auto out = ReplacementFile::create(destination);
  if (!out) return tilvex::fail(out.error());
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return tilvex::fail("cannot read " + source.string() + ": " + os_error(errno));
    }
    if (got == 0) break;
    auto written = out->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    if (!written) return written;
  }
  return out->commit(info.st_mode & 0777);
}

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
