#pragma once
// The zip central directory as readers need it beyond libzip: each entry's name as
// stored, its flags, and where its data lies in the archive.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"

namespace tilvex::platform {

struct ZipDirectoryEntry {
  std::string stored_name;  // the name's bytes, NULs included
  std::uint16_t flags = 0;  // general purpose bits
  // The bytes the entry occupies: its local header, name, extra field and compressed data.
  std::uint64_t data_begin = 0;
  std::uint64_t data_end = 0;

  // The name as UTF-8: names flagged as UTF-8 (bit 11) stay as stored; the others are
  // CP437, as the zip format defines, and are decoded.
  std::string name() const;
};

// The central directory whose names are `library_names` (the names libzip read, in its
// order, with every NUL turned into a blank as libzip does), found behind an end record in
// the last 64 KiB of `archive`; nullopt when no directory there agrees with them.
std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(std::span<const std::uint8_t> archive,
                                                                 const std::vector<std::string>& library_names);

// Fails when two entries' bytes overlap, naming both (such archives make a few bytes decode
// into many files).
Result<void> check_no_shared_data(const std::vector<ZipDirectoryEntry>& entries);

// CP437 text as UTF-8.
std::string cp437_to_utf8(std::string_view text);

}  // namespace tilvex::platform
