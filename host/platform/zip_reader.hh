#pragma once
// Reading a zip archive held in memory: libzip reads the container, the central directory is
// read again for what libzip does not tell (see zip_directory.hh), and entry names become
// plain paths that cannot leave the folder they are extracted into. One reader for every
// extraction, whatever it decodes and wherever it writes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "host/platform/zip_directory.hh"

struct zip;
struct zip_file;

namespace tilvex::platform {

// The read error of an entry whose CRC-32 libzip found wrong.
inline constexpr const char* kZipCrcMismatch = "CRC-32 mismatch";

// An opened entry, read in pieces into a buffer of the caller's; a read error ends the
// pieces and is kept.
class ZipEntryStream {
 public:
  ZipEntryStream(zip_file* file, std::vector<std::uint8_t>& buffer);
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // The next piece; empty at the end and after an error.
  std::span<const std::uint8_t> next();
  const std::string& error() const { return error_; }

 private:
  struct Closer {
    void operator()(zip_file* file) const;
  };
  std::unique_ptr<zip_file, Closer> file_;
  std::vector<std::uint8_t>* buffer_;
  std::string error_;
};

// What the directory record of an entry says about its data.
struct ZipEntryInfo {
  std::uint64_t size = 0;  // decoded
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
};

class ZipReader {
 public:
  // Opens `archive`, which must outlive the reader. The failure is libzip's text.
  static Result<ZipReader> open(std::span<const std::uint8_t> archive);

  ZipReader(ZipReader&&) noexcept;
  ~ZipReader();

  // The number of entries; nothing when libzip cannot tell.
  std::optional<std::uint64_t> count() const;
  // The central directory, entries in libzip's order; nothing when no directory in the
  // archive agrees with what libzip read.
  std::optional<std::vector<ZipDirectoryEntry>> directory() const;
  // Fails with libzip's text, or when the record lacks a size, CRC or method.
  Result<ZipEntryInfo> info(std::uint64_t index) const;
  // Unix permission bits, when the entry was made on Unix and carries any.
  std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
  // Whether libzip decodes `method` itself (stored, Deflate, bzip2 here).
  static bool decodes(std::uint16_t method);
  // The entry's bytes decoded by libzip, or with `raw` as stored. Fails with libzip's text.
  Result<ZipEntryStream> open_entry(std::uint64_t index, bool raw, std::vector<std::uint8_t>& buffer) const;

 private:
  struct Closer {
    void operator()(zip* archive) const;
  };
  ZipReader(zip* archive, std::span<const std::uint8_t> bytes) : zip_(archive), bytes_(bytes) {}
  std::unique_ptr<zip, Closer> zip_;
  std::span<const std::uint8_t> bytes_;
};

// A stored entry name as a path: its plain components, and whether a ".." was among them.
struct ZipEntryPath {
  std::vector<std::string> components;
  bool climbs = false;
};

// Cut at the first NUL, "/" and "\" both separate, a Windows drive or UNC prefix and the
// components "", "." and ".." are dropped.
ZipEntryPath read_entry_path(std::string_view stored_name);

}  // namespace tilvex::platform
