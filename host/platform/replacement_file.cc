/*
 * Writes a file by creating a temporary file beside the destination, writing into it and renaming
 * it over the destination on commit, so the destination holds either its old content or the full
 * new content. Keeping the temporary file in the same folder keeps the rename within one
 * filesystem. A ReplacementFile owns the descriptor and the temporary name until commit, and
 * destroying it uncommitted removes the temporary file. write_file_replacing and
 * copy_file_replacing run the create, write and commit steps in that order.
 */
#include "host/platform/replacement_file.hh"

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

namespace tilvex::platform {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

// A hidden name ending in .part: 16 hex digits from a per-thread generator, then the low 16 bits
// of a process-wide counter as 4 hex digits.
std::string temp_name() {
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[64];
  std::snprintf(name, sizeof name, ".tilvex-%016llx%04llx.part", static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(counter.fetch_add(1) & 0xffff));
  return name;
}

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t done = ::write(fd, bytes.data(), bytes.size());
    if (done < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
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

Result<ReplacementFile> ReplacementFile::create(const std::filesystem::path& destination) {
  std::filesystem::path folder = destination.parent_path();
  // O_EXCL makes creation fail with EEXIST on a name clash, which is retried with a fresh name up
  // to 16 times; any other error ends at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::filesystem::path temp = folder / temp_name();
    // 0666 so that the usual umask applies, as for any new file.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return ReplacementFile(fd, std::move(temp), destination);
    if (errno != EEXIST) return fail("cannot create " + destination.string() + ": " + os_error(errno));
  }
  return fail("cannot create " + destination.string() + ": no free name beside it");
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::move(other.temp_)), destination_(std::move(other.destination_)) {
  // Clearing the moved-from name keeps its destructor from unlinking the file the new object now
  // owns.
  other.temp_.clear();
}

ReplacementFile::~ReplacementFile() {
  if (fd_ >= 0) ::close(fd_);
  // Non-empty only before a successful rename, so a committed file is never removed.
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  auto done = write_all(fd_, bytes);
  if (!done) return fail("cannot write " + destination_.string() + ": " + done.error());
  return {};
}

Result<void> ReplacementFile::write(std::string_view bytes) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> ReplacementFile::commit(std::optional<mode_t> mode, bool durable) {
  // Without a mode, the old destination's permission bits are kept, so 0640 stays 0640; a missing
  // or non-regular destination leaves the new file with its creation mode after umask.
  if (!mode) {
    struct stat old;
    if (::lstat(destination_.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 0777;
  }
  if (mode && ::fchmod(fd_, *mode) != 0)
    return fail("cannot set the permissions of " + destination_.string() + ": " + os_error(errno));
  // fsync comes before the rename so the new content is on disk before the name points at it.
  if (durable && ::fsync(fd_) != 0)
    return fail("cannot flush " + destination_.string() + ": " + os_error(errno));
  int fd = std::exchange(fd_, -1);
  // close can report a delayed write error, so it is checked before the rename exposes the file.
  if (::close(fd) != 0) return fail("cannot write " + destination_.string() + ": " + os_error(errno));
  if (::rename(temp_.c_str(), destination_.c_str()) != 0)
    return fail("cannot replace " + destination_.string() + ": " + os_error(errno));
  temp_.clear();
  if (durable) {
    // fsync on the folder makes the rename itself durable; a bare file name uses the current
    // folder.
    Descriptor folder{::open(destination_.parent_path().empty() ? "." : destination_.parent_path().c_str(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd >= 0) ::fsync(folder.fd);  // best effort: the rename itself has happened
  }
  return {};
}

Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                                  std::optional<mode_t> mode, bool durable) {
  auto file = ReplacementFile::create(path);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit(mode, durable);
}

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 bool durable) {
  Descriptor in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return fail("cannot open " + source.string() + ": " + os_error(errno));
  struct stat info;
  if (::fstat(in.fd, &info) != 0) return fail("cannot read " + source.string() + ": " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("cannot copy " + source.string() + ": not a regular file");
  auto out = ReplacementFile::create(destination);
  if (!out) return fail(out.error());
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read " + source.string() + ": " + os_error(errno));
    }
    if (got == 0) break;
    auto written = out->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    if (!written) return written;
  }
  // The copy gets the source's permission bits rather than the old destination's.
  return out->commit(info.st_mode & 0777, durable);
}

}  // namespace tilvex::platform
