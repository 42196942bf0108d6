#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>
#include <system_error>

#include "host/platform/files.hh"

namespace host::platform {

namespace {

std::string os_error(int error) { return std::generic_category().message(error); }

FileStatus status_of(const struct stat& info) {
  FileStatus status;
  if (S_ISREG(info.st_mode)) status.kind = FileKind::kRegular;
  else if (S_ISDIR(info.st_mode)) status.kind = FileKind::kFolder;
  else if (S_ISLNK(info.st_mode)) status.kind = FileKind::kLink;
  status.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  status.mode = static_cast<FileMode>(info.st_mode & 07777);
  status.modified = static_cast<std::int64_t>(info.st_mtime);
  return status;
}

WholeFile problem(ReadProblem kind, std::string detail) {
  WholeFile file;
  file.problem = kind;
  file.detail = std::move(detail);
  return file;
}

}  // namespace

Result<FileStatus> file_status(const std::filesystem::path& path, Links links) {
  struct stat info;
  int done = links == Links::kKeep ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
  if (done != 0) return fail(os_error(errno));
  return status_of(info);
}

Presence probe_presence(const std::filesystem::path& path) {
  Descriptor probe(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (probe) return Presence::kPresent;
  return errno == ENOENT ? Presence::kMissing : Presence::kUnknown;
}

Result<void> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) return fail(os_error(errno));
  return {};
}

void remove_tree_best_effort(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::filesystem::path> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      children.push_back(it->path());
    for (const auto& child : children) remove_tree_best_effort(child);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

Result<bool> create_folder(const std::filesystem::path& path, FileMode mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(os_error(errno));
}

FileMode process_umask() {
  // Changing the umask, even briefly, would race with files other threads create.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) return static_cast<FileMode>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
  mode_t mask = ::umask(022);
  ::umask(mask);
  return static_cast<FileMode>(mask);
}

void* allocate_large_buffer(std::size_t bytes) {
  void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  (void)::madvise(at, bytes, MADV_HUGEPAGE);  // advice only: without it the buffer still works
  return at;
}

void free_large_buffer(void* at, std::size_t bytes) { ::munmap(at, bytes); }

WholeFile read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer for good.
  Descriptor in(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return problem(ReadProblem::kUnreadable, "cannot open " + path.string() + ": " + os_error(errno));
  struct stat info;
  if (::fstat(in.get(), &info) != 0)
    return problem(ReadProblem::kUnreadable, "cannot query " + path.string() + ": " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return problem(ReadProblem::kNotRegularFile, {});
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > max_bytes) return problem(ReadProblem::kTooLarge, {});

  WholeFile file;
  file.bytes.resize(static_cast<std::size_t>(size));
  std::size_t got_total = 0;
  while (got_total < file.bytes.size()) {
    ssize_t got = ::read(in.get(), file.bytes.data() + got_total, file.bytes.size() - got_total);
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

Result<Descriptor> open_file(const std::filesystem::path& path, const OpenOptions& options, FileMode mode) {
  int flags = O_CLOEXEC;
  bool writes = options.write || options.append;
  if (writes && options.read) flags |= O_RDWR;
  else if (writes) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  if (options.append) flags |= O_APPEND;
  if (options.truncate) flags |= O_TRUNC;
  if (options.create_new) flags |= O_CREAT | O_EXCL;
  else if (options.create) flags |= O_CREAT;
  // O_NONBLOCK: a FIFO would otherwise hold the open until its other end is opened. O_NOCTTY: a
  // terminal never becomes the process's own.
  Descriptor file(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode)));
  if (!file) {
    const int error = errno;
    // A FIFO without a reader (or a socket) refuses a non-blocking open with ENXIO, a folder an
    // open for writing with EISDIR: both are told as what they are.
    struct stat info;
    if ((error == ENXIO || error == EISDIR) && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return fail(kNotRegularFileText);
    return fail(os_error(error));
  }
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail(kNotRegularFileText);
  // Reads and writes of a regular file never wait anyway; the flag goes so the descriptor is a
  // plain one.
  const int status = ::fcntl(file.get(), F_GETFL);
  if (status == -1 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return fail(os_error(errno));
  return file;
}

}  // namespace host::platform
