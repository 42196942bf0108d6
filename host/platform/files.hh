#pragma once
// Files and folders of the OS: their status, reading with a bound, opening, removal.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/descriptor.hh"

namespace host::platform {

// Permission bits, numbered as on POSIX (0755: the owner may write, everyone may read and run).
using FileMode = std::uint32_t;
inline constexpr FileMode kWritableByOthers = 0002;
// The longest path the OS takes by name, in bytes: what lies deeper no program reaches by path.
inline constexpr std::size_t kMaxPathBytes = 4095;

enum class FileKind { kRegular, kFolder, kLink, kOther };

struct FileStatus {
  FileKind kind = FileKind::kOther;
  std::uint64_t size = 0;
  FileMode mode = 0;          // permission bits only
  std::int64_t modified = 0;  // seconds since 1970
};

enum class Links { kFollow, kKeep };

// The status of `path`, or of a link itself with `Links::kKeep`. The failure is the OS's text.
Result<FileStatus> file_status(const std::filesystem::path& path, Links links = Links::kFollow);

// Whether `path` names something, asked without opening it for access: only "not found"
// counts as missing; any other refusal leaves it unknown.
enum class Presence { kPresent, kMissing, kUnknown };
Presence probe_presence(const std::filesystem::path& path);

// Removes one file or link (never a folder). The failure is the OS's text.
Result<void> remove_file(const std::filesystem::path& path);

// Removes `path` and, for a folder, everything below it, going on past what cannot be removed
// (a file in use, a locked folder). Links are removed, never followed.
void remove_tree_best_effort(const std::filesystem::path& path);

// Creates the folder `path` with `mode` (less the umask). Returns false when something of that
// name is there already; the failure is the OS's text.
Result<bool> create_folder(const std::filesystem::path& path, FileMode mode);

// The process's umask, read without changing it where the system tells it.
FileMode process_umask();

// Why a whole-file read gave no bytes.
enum class ReadProblem {
  kUnreadable,      // cannot be opened, queried or read
  kNotRegularFile,  // a folder, FIFO, socket or device: refused before any read
  kTooLarge,        // more bytes than the caller allows: refused before any read
};

// Memory for a large read buffer, in huge pages where the system grants them: filling hundreds
// of MiB otherwise takes a page fault per 4 KiB. Throws std::bad_alloc when there is none.
void* allocate_large_buffer(std::size_t bytes);
void free_large_buffer(void* at, std::size_t bytes);

// Allocates like std::allocator but leaves bytes that a resize adds uninitialized: a read
// overwrites them at once, and zeroing an archive of hundreds of MiB first costs as much as
// reading it. Large buffers come from allocate_large_buffer.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  static constexpr std::size_t kLargeBytes = std::size_t{4} << 20;
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };
  UninitializedAllocator() = default;
  template <class U>
  explicit UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
  static bool large(std::size_t n) { return n >= kLargeBytes / sizeof(T); }
  T* allocate(std::size_t n) {
    return large(n) ? static_cast<T*>(allocate_large_buffer(n * sizeof(T))) : std::allocator<T>::allocate(n);
  }
  void deallocate(T* at, std::size_t n) noexcept {
    if (large(n)) free_large_buffer(at, n * sizeof(T));
    else std::allocator<T>::deallocate(at, n);
  }
  // Default-initialises; every other construction is the standard one.
  template <class U>
  void construct(U* at) noexcept {
    ::new (static_cast<void*>(at)) U;
  }
};

using FileBytes = std::vector<std::uint8_t, UninitializedAllocator<std::uint8_t>>;

struct WholeFile {
  FileBytes bytes;
  std::optional<ReadProblem> problem;  // set: `bytes` is empty
  std::string detail;                  // for kUnreadable: "cannot open|query|read <path>: <OS text>"

  explicit operator bool() const { return !problem; }
};

// Reads a whole regular file of at most `max_bytes`. The file is opened without blocking, so a
// FIFO is refused instead of waiting for a writer, and no more than the size it had when opened
// is read, so a file that grows (or a device that never ends) cannot exhaust memory.
WholeFile read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

struct OpenOptions {
  bool read = false;
  bool write = false;
  bool append = false;
  bool truncate = false;
  bool create = false;
  bool create_new = false;  // fails when the file exists
};

// What a file that is not a regular one is refused with (a folder, FIFO, socket or device).
inline constexpr const char* kNotRegularFileText = "it is not a regular file";

// Opens the regular file `path`; a new file gets `mode` less the umask. Opened without blocking,
// so a FIFO is refused at once (with kNotRegularFileText, as is anything else that is not a
// regular file) instead of holding the caller until its other end is opened. Any other failure
// is the OS's text.
Result<Descriptor> open_file(const std::filesystem::path& path, const OpenOptions& options, FileMode mode = 0644);

}  // namespace host::platform
