#pragma once
// Reading a zip archive held in memory through libzip, the one reader of its directory: the
// names, sizes, methods, CRCs and the order of the entries are libzip's. Where an entry's bytes
// lie, which libzip does not tell, is learned from what libzip itself reads of the archive to
// reach them, so it always belongs to the directory libzip chose. Entry names become plain
// paths that cannot leave the folder they are extracted into. One reader for every
// extraction, whatever it decodes and wherever it writes.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"

struct zip;
struct zip_file;

namespace host::platform {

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
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  std::uint16_t method = 0;
  bool encrypted = false;
};

// The bytes of the archive that hold an entry's compressed data; empty (begin == end) when
// it has none.
struct ZipEntrySpan {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
};

class ZipReader {
 public:
  // Opens `archive`, which must outlive the reader. The failure is libzip's text.
  static Result<ZipReader> open(std::span<const std::uint8_t> archive);

  ZipReader(ZipReader&&) noexcept;
  ~ZipReader();

  // The number of entries; nothing when libzip cannot tell.
  std::optional<std::uint64_t> count() const;
  // The entry's name as UTF-8, decoded by libzip as unzip decodes it: flagged UTF-8 and
  // unflagged valid UTF-8 as stored, the Info-ZIP Unicode path field where it applies, CP437
  // otherwise. A NUL of the stored name stays a NUL in an entry with data; libzip reads it as a
  // blank, and only such an entry's local header tells it apart. Fails with libzip's text.
  Result<std::string> name(std::uint64_t index) const;
  // Fails with libzip's text, or when the record lacks a size, CRC or method.
  Result<ZipEntryInfo> info(std::uint64_t index) const;
  // Unix permission bits, when the entry was made on Unix and carries any.
  std::optional<std::uint32_t> unix_mode(std::uint64_t index) const;
  // Whether libzip decodes `method` itself (stored, Deflate, bzip2 here).
  static bool decodes(std::uint16_t method);
  // The entry's bytes decoded by libzip, or with `raw` as stored. Fails with libzip's text, or
  // when the entry's local header is not one.
  Result<ZipEntryStream> open_entry(std::uint64_t index, bool raw, std::vector<std::uint8_t>& buffer) const;
  // Where the entry's compressed data lies: where libzip begins to read it, and its
  // compressed size. Fails when libzip cannot open the entry.
  Result<ZipEntrySpan> span(std::uint64_t index) const;

 private:
  class Source;
  struct Closer {
    void operator()(zip* archive) const;
  };
  struct FileCloser {
    void operator()(zip_file* file) const;
  };
  struct OpenedFile {
    std::unique_ptr<zip_file, FileCloser> file;
    // Where its local header begins in the archive; unknown for an entry without data, whose
    // header libzip does not read.
    std::optional<std::uint64_t> header;
  };
  // Opens the entry, checking the local header that libzip reads to reach its data.
  Result<OpenedFile> open_file(std::uint64_t index, bool raw) const;
  // The stored name as the local header holds it, NULs and all.
  std::optional<std::string_view> local_name(std::uint64_t index) const;
  ZipReader(std::unique_ptr<Source> source, zip* archive);
  // Declared first: libzip still talks to the source while the archive is discarded.
  std::unique_ptr<Source> source_;
  std::unique_ptr<zip, Closer> zip_;
};

// Fails when two of the entries `indices` (in the order they are extracted) share compressed
// data, naming both: such archives make a few bytes decode into many files. Only the
// entries up to the first one libzip cannot open are judged; an extraction stops there.
Result<void> check_no_shared_data(const ZipReader& reader, std::span<const std::uint64_t> indices);

// A stored entry name as a path: its plain components joined by "/", and whether a ".." was
// among them. One string for the whole path, so that a deep name costs its bytes, not a string
// per component.
class ZipEntryPath {
 public:
  bool climbs = false;

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // The components joined by "/".
  const std::string& text() const { return text_; }
  std::string_view component(std::size_t index) const;
  // The first `count` components, "/" between them.
  std::string_view prefix(std::size_t count) const;
  std::vector<std::string_view> components() const;
  // How many leading components this path and `other` have in common, found by comparing
  // their texts once rather than component by component.
  std::size_t shared_components(const ZipEntryPath& other) const;

 private:
  friend ZipEntryPath read_entry_path(std::string_view stored_name, std::size_t dropped);
  std::string text_;
  std::vector<std::uint32_t> ends_;  // where each component ends in text_
};

// Cut at the first NUL; "/" and "\" both separate; a drive prefix ("C:"), leading separators
// and the components "", "." and ".." are dropped, and then the first `dropped` components.
ZipEntryPath read_entry_path(std::string_view stored_name, std::size_t dropped = 0);
// The first component that read_entry_path would give; nothing when it gives none. Reads no
// further into the name than that component.
std::optional<std::string_view> first_entry_component(std::string_view stored_name);

}  // namespace host::platform
