#include "host/services/fs/atomic_file.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace host {

namespace {

std::string os_error(const std::string& what, const std::filesystem::path& path, int error) {
  return what + " " + path.string() + ": " + std::strerror(error);
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

tilvex::Result<void> write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return tilvex::fail(os_error("cannot write", path, errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Creates the temporary file, lets `fill` write it, then flushes and renames it over `path`.
tilvex::Result<void> replace_with(const std::filesystem::path& path, mode_t mode,
                                  const std::function<tilvex::Result<void>(int fd)>& fill) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::string name_template = (folder / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(name_template.begin(), name_template.end());
  name.push_back('\0');

  FileDescriptor file;
  file.fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (file.fd < 0) return tilvex::fail(os_error("cannot create a temporary file for", path, errno));
  std::filesystem::path temporary(name.data());
  auto discard = [&](tilvex::Failure failure) -> tilvex::Result<void> {
    ::unlink(temporary.c_str());
    return failure;
  };

  if (auto filled = fill(file.fd); !filled) return discard(tilvex::fail(filled.error()));
  if (::fchmod(file.fd, mode) != 0) return discard(tilvex::fail(os_error("cannot set the mode of", path, errno)));
  // The data must be on disk before the rename makes it the file, or a crash could leave an
  // empty file under the final name.
  if (::fsync(file.fd) != 0) return discard(tilvex::fail(os_error("cannot flush", path, errno)));
  int closed = ::close(file.fd);
  file.fd = -1;
  if (closed != 0) return discard(tilvex::fail(os_error("cannot close", path, errno)));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return discard(tilvex::fail(os_error("cannot replace", path, errno)));

  FileDescriptor dir;
  dir.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd >= 0) ::fsync(dir.fd);  // best effort: the rename itself has happened
  return {};
}

mode_t mode_of_existing(const std::filesystem::path& path, mode_t fallback) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return info.st_mode & 07777;
  return fallback;
}

}  // namespace

tilvex::Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  return replace_with(path, mode_of_existing(path, 0644), [&](int fd) { return write_all(fd, bytes, path); });
}

tilvex::Result<void> copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to) {
  FileDescriptor source;
  source.fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (source.fd < 0) return tilvex::fail(os_error("cannot open", from, errno));
  struct stat info {};
  if (::fstat(source.fd, &info) != 0) return tilvex::fail(os_error("cannot read", from, errno));
  if (!S_ISREG(info.st_mode)) return tilvex::fail("cannot copy " + from.string() + ": not a regular file");

  return replace_with(to, info.st_mode & 07777, [&](int fd) -> tilvex::Result<void> {
    std::vector<char> buffer(1 << 16);
    for (;;) {
      ssize_t got = ::read(source.fd, buffer.data(), buffer.size());
      if (got < 0) {
        if (errno == EINTR) continue;
        return tilvex::fail(os_error("cannot read", from, errno));
      }
      if (got == 0) return {};
      if (auto written = write_all(fd, std::string_view(buffer.data(), static_cast<std::size_t>(got)), to); !written)
        return written;
    }
  });
}

}  // namespace host
