/*
 * Replaces a whole file through a new file in the same folder: `create`/`create_in` open the
 * folder and make the new file, `write` fills it, and `commit` sets its mode, optionally flushes
 * it, closes it and renames it over the destination. Until `commit` has renamed it, the new file's
 * name stays in `temp_`, and the destructor unlinks it. Each new file's name carries the writer's
 * process id, so `remove_stale_replacement_files` can later parse that id back out and remove
 * files whose writer no longer runs. `rename_aside` moves a file out of the way without ever
 * overwriting one.
 */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "host/platform/replacement_file.hh"

namespace host::platform {

namespace {

// Turns an errno value into the system's text for it, for the failure messages below.
std::string os_error(int error) { return std::generic_category().message(error); }

constexpr std::string_view kTempPrefix = ".tilvex-";
constexpr std::string_view kTempSuffix = ".part";
// Must equal the 16 + 4 hex digits `temp_name` writes, or `replacement_file_writer` would not
// recognise the names it makes.
constexpr std::size_t kTempRandomDigits = 20;

// ".tilvex-<pid>-<20 hex digits>.part": hidden, and the writer's process id tells a later
// start whether anyone still writes it.
std::string temp_name() {
  // The counter, masked to 16 bits, fills the last 4 hex digits, so names made by one process in a
  // row differ even if the random part repeated.
  static std::atomic<std::uint64_t> counter{0};
  thread_local std::mt19937_64 random{std::random_device{}()};
  char name[96];
  // For pid 4321 this gives ".tilvex-4321-" followed by 16 random and 4 counter hex digits and
  // ".part", well within the 96-byte buffer.
  std::snprintf(name, sizeof name, "%.*s%lld-%016llx%04llx%.*s", static_cast<int>(kTempPrefix.size()),
                kTempPrefix.data(), static_cast<long long>(::getpid()), static_cast<unsigned long long>(random()),
                static_cast<unsigned long long>(counter.fetch_add(1) & 0xffff), static_cast<int>(kTempSuffix.size()),
                kTempSuffix.data());
  return name;
}

}  // namespace

// A bare name such as "notes.txt" has an empty parent path, so the folder opened is "." instead.
Result<ReplacementFile> ReplacementFile::create(const std::filesystem::path& destination) {
  std::filesystem::path folder = destination.parent_path();
  Descriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail("cannot create " + destination.string() + ": " + os_error(errno));
  return create_at(std::move(fd), destination.filename().string(), destination.string());
}

Result<ReplacementFile> ReplacementFile::create_in(const FolderHandle& folder, const std::string& name,
                                                   std::string shown_as) {
  // Duplicates the folder's descriptor so this object owns its own copy and can close it
  // independently of `folder`.
  Descriptor fd(::fcntl(folder.fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!fd) return fail("cannot create " + shown_as + ": " + os_error(errno));
  return create_at(std::move(fd), name, std::move(shown_as));
}

// Tries up to 16 fresh names; O_EXCL makes a name that already exists fail with EEXIST, which
// leads to another try, while any other error fails at once. O_NOFOLLOW keeps a link planted under
// the name from being written through.
Result<ReplacementFile> ReplacementFile::create_at(Descriptor folder, std::string name, std::string shown_as) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string temp = temp_name();
    // 0666 so that the usual umask applies, as for any new file.
    Descriptor fd(::openat(folder.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd)
      return ReplacementFile(std::move(folder), std::move(fd), std::move(temp), std::move(name), std::move(shown_as));
    if (errno != EEXIST) return fail("cannot create " + shown_as + ": " + os_error(errno));
  }
  return fail("cannot create " + shown_as + ": no free name beside it");
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      fd_(std::move(other.fd_)),
      temp_(std::move(other.temp_)),
      name_(std::move(other.name_)),
      destination_(std::move(other.destination_)) {
  // Clearing the moved-from name keeps its destructor from unlinking the file this object now
  // owns.
  other.temp_.clear();
}

// The descriptor is closed before the unlink; after a commit `temp_` is empty and nothing is
// removed.
ReplacementFile::~ReplacementFile() {
  fd_.reset();
  if (!temp_.empty()) ::unlinkat(folder_.get(), temp_.c_str(), 0);
}

Result<void> ReplacementFile::write(std::span<const std::uint8_t> bytes) {
  auto done = write_all(fd_, bytes);
  if (!done) return fail("cannot write " + destination_ + ": " + done.error());
  return {};
}

Result<void> ReplacementFile::write(std::string_view bytes) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// AT_SYMLINK_NOFOLLOW makes a link at the destination count as no regular file, so its target's
// mode is not taken. Only the 0777 bits are kept: 0100644 gives 0644, and set-id and sticky bits
// are dropped.
std::optional<FileMode> ReplacementFile::replaced_mode() const {
  struct stat old;
  if (::fstatat(folder_.get(), name_.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(old.st_mode))
    return std::nullopt;
  return static_cast<FileMode>(old.st_mode & 0777);
}

// The order matters: mode and flush come before the rename so the destination name never shows the
// new content with the wrong mode or unflushed; closing first reports write errors that surface
// only on close. Any failure before the rename leaves `temp_` set, so the destructor removes the
// new file. With no mode given and no file to replace, no fchmod runs and the 0666-less-umask mode
// from creation stays.
Result<void> ReplacementFile::commit(std::optional<FileMode> mode, bool durable) {
  if (!mode) mode = replaced_mode();
  if (mode && ::fchmod(fd_.get(), static_cast<mode_t>(*mode)) != 0)
    return fail("cannot set the permissions of " + destination_ + ": " + os_error(errno));
  if (durable && ::fsync(fd_.get()) != 0) return fail("cannot flush " + destination_ + ": " + os_error(errno));
  if (auto closed = fd_.close(); !closed) return fail("cannot write " + destination_ + ": " + closed.error());
  if (::renameat(folder_.get(), temp_.c_str(), folder_.get(), name_.c_str()) != 0)
    return fail("cannot replace " + destination_ + ": " + os_error(errno));
  // From here the new file is the destination, so the destructor must not try to remove it.
  temp_.clear();
  if (durable) ::fsync(folder_.get());  // best effort: the rename itself has happened
  return {};
}

Result<void> write_file_replacing(const std::filesystem::path& path, std::string_view bytes,
                                  std::optional<FileMode> mode, bool durable) {
  // On any failure below, `file` is destroyed and its new file unlinked, leaving the destination
  // as it was.
  auto file = ReplacementFile::create(path);
  if (!file) return fail(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit(mode, durable);
}

Result<void> copy_file_replacing(const std::filesystem::path& source, const std::filesystem::path& destination,
                                 bool durable) {
  // O_NONBLOCK keeps opening a FIFO or device from blocking before the regular-file check below
  // rejects it.
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in) return fail("cannot open " + source.string() + ": " + os_error(errno));
  struct stat info;
  if (::fstat(in.get(), &info) != 0) return fail("cannot read " + source.string() + ": " + os_error(errno));
  if (!S_ISREG(info.st_mode)) return fail("cannot copy " + source.string() + ": not a regular file");
  auto out = ReplacementFile::create(destination);
  if (!out) return fail(out.error());
  // Copies in 1 MiB reads, retrying a read interrupted by a signal; a read of 0 bytes ends the
  // copy.
  std::vector<std::uint8_t> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("cannot read " + source.string() + ": " + os_error(errno));
    }
    if (got == 0) break;
    auto written = out->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(got)));
    if (!written) return written;
  }
  // The source's permission bits are passed explicitly, so the replaced file's own mode is not
  // used.
  return out->commit(info.st_mode & 0777, durable);
}

// For ".tilvex-4321-" + 20 lowercase hex digits + ".part" this returns 4321. A name without a
// dash, with an empty or zero-led process id, with a part other than exactly 20 lowercase hex
// digits, or with an id beyond pid_t's range gives nothing.
std::optional<ProcessId> replacement_file_writer(std::string_view name) {
  if (name.size() <= kTempPrefix.size() + kTempSuffix.size() || !name.starts_with(kTempPrefix) ||
      !name.ends_with(kTempSuffix))
    return std::nullopt;
  std::string_view middle = name.substr(kTempPrefix.size(), name.size() - kTempPrefix.size() - kTempSuffix.size());
  auto dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  std::string_view random = middle.substr(dash + 1);
  if (random.size() != kTempRandomDigits) return std::nullopt;
  for (char c : random)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  long long pid = 0;
  // The whole text before the dash must parse as the number, so "43x1" is refused rather than read
  // as 43.
  auto [end, error] = std::from_chars(middle.data(), middle.data() + dash, pid);
  if (error != std::errc() || end != middle.data() + dash || pid <= 0 || middle[0] == '0' ||
      pid > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<ProcessId>(pid);
}

namespace {

// When the process `pid` started, from /proc; nothing when it cannot be told.
std::optional<std::time_t> process_start(pid_t pid) {
  // The boot time in seconds since the epoch, read from the "btime" line of /proc/stat once per
  // process and kept.
  static const std::optional<long long> boot = []() -> std::optional<long long> {
    std::FILE* stat = std::fopen("/proc/stat", "re");
    if (stat == nullptr) return std::nullopt;
    char line[256];
    std::optional<long long> found;
    while (std::fgets(line, sizeof line, stat) != nullptr) {
      long long value = 0;
      if (std::sscanf(line, "btime %lld", &value) == 1) found = value;
    }
    std::fclose(stat);
    return found;
  }();
  long ticks = ::sysconf(_SC_CLK_TCK);
  if (!boot || ticks <= 0) return std::nullopt;
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  std::FILE* stat = std::fopen(path.c_str(), "re");
  if (stat == nullptr) return std::nullopt;
  char buffer[1024];
  // Reads at most 1023 bytes, enough for the fields up to the start time, and terminates them for
  // the string scans.
  std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stat);
  std::fclose(stat);
  buffer[got] = '\0';
  // The command name in parentheses may hold spaces; the fields count from its closing one.
  const char* rest = std::strrchr(buffer, ')');
  if (rest == nullptr) return std::nullopt;
  unsigned long long start_ticks = 0;
  // After ")": state (field 3) ... starttime is field 22, so skip 19 fields.
  if (std::sscanf(rest + 1, " %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %llu",
                  &start_ticks) != 1)
    return std::nullopt;
  // The start time is in clock ticks since boot: with btime 1000, 250 ticks and 100 ticks per
  // second, the process started at second 1002.
  return static_cast<std::time_t>(*boot + static_cast<long long>(start_ticks / static_cast<unsigned long long>(ticks)));
}

// A writer that is gone, or a process under its number that started after the file last
// changed (the number was reused, for instance after a restart), holds the file no more.
bool writer_is_gone(pid_t pid, std::time_t last_change) {
  // Files named after this process belong to its own writers, which may still be writing them.
  if (pid == ::getpid()) return false;
  // ESRCH means no process has this id; EPERM means one exists under another user, so the
  // start-time check decides.
  if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
  auto started = process_start(pid);
  // Start times are known to the second: a margin keeps a writer that began in the same second.
  return started && *started > last_change + 2;
}

// An unreadable folder or an iteration error ends the sweep of that folder quietly; `removed` is
// shared down the recursion.
void sweep_folder(const std::filesystem::path& folder, bool recursive, std::size_t& removed) {
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  for (; !error && it != end; it.increment(error)) {
    const std::filesystem::path& entry = it->path();
    struct stat info;
    // lstat does not follow links, so a link to a folder is neither descended into nor, not being
    // a regular file, removed.
    if (::lstat(entry.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      if (recursive) sweep_folder(entry, true, removed);
      continue;
    }
    if (!S_ISREG(info.st_mode)) continue;
    auto pid = replacement_file_writer(entry.filename().string());
    if (!pid || !writer_is_gone(static_cast<pid_t>(*pid), info.st_mtime)) continue;
    if (::unlink(entry.c_str()) == 0) ++removed;
  }
}

}  // namespace

std::size_t remove_stale_replacement_files(const std::filesystem::path& folder, bool recursive) {
  std::size_t removed = 0;
  sweep_folder(folder, recursive, removed);
  return removed;
}

// For "a.db" and ".bad" it tries "a.db.bad", then "a.db.bad-2", up to "a.db.bad-100".
// RENAME_NOREPLACE makes the kernel refuse a taken name with EEXIST, which leads to the next name;
// any other error fails at once.
Result<std::filesystem::path> rename_aside(const std::filesystem::path& path, const std::string& suffix) {
  for (int attempt = 1; attempt <= 100; ++attempt) {
    std::filesystem::path aside = path;
    aside += suffix;
    if (attempt > 1) aside += "-" + std::to_string(attempt);
    // Never over another kept file.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) return aside;
    if (errno != EEXIST) return fail("cannot rename " + path.string() + ": " + os_error(errno));
  }
  return fail("cannot rename " + path.string() + ": no free name beside it");
}

}  // namespace host::platform
