/*
 * Finds the zip central directory by scanning back from the archive's end for an end record,
 * following the Zip64 locator when a count or offset is saturated. `directory_at` accepts a
 * directory only when its entry count and every name match the names libzip read, and records each
 * entry's flags and byte range. `check_no_shared_data` then sorts those ranges to find overlapping
 * entries, and `ZipDirectoryEntry::name` decodes names not flagged as UTF-8 through
 * `cp437_to_utf8`.
 */
#include "host/platform/zip_directory.hh"

#include <algorithm>
#include <numeric>

namespace tilvex::platform {

namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t kEndRecord = 0x06054b50;
constexpr std::uint32_t kZip64EndRecord = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kCentralRecord = 0x02014b50;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kUtf8Flag = 1u << 11;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralRecordSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;

// All zip fields are little-endian: bytes 0x34 0x12 read as 0x1234.
std::uint16_t read16(Bytes d, std::size_t at) { return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8)); }
std::uint32_t read32(Bytes d, std::size_t at) {
  return read16(d, at) | (static_cast<std::uint32_t>(read16(d, at + 2)) << 16);
}
std::uint64_t read64(Bytes d, std::size_t at) {
  return read32(d, at) | (static_cast<std::uint64_t>(read32(d, at + 4)) << 32);
}

// Keeps a bogus offset near the top of the range from wrapping around to a small number.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The 64-bit values that stand in for the record's saturated 32-bit fields, in the order
// the format gives them: uncompressed size, compressed size, local header offset.
void apply_zip64_extra(Bytes extra, std::uint32_t size32, std::uint64_t& compressed, std::uint64_t& offset) {
  // Walks the (id, length, data) blocks of the extra field and stops at a block whose length runs
  // past the field's end. A 64-bit value is present only for each 32-bit field saturated at
  // 0xffffffff, so the uncompressed size is consumed, without being used, only to reach the values
  // after it.
  for (std::size_t at = 0; extra.size() - at >= 4;) {
    std::uint16_t id = read16(extra, at);
    std::size_t length = read16(extra, at + 2);
    if (extra.size() - at - 4 < length) return;
    if (id == kZip64Extra) {
      Bytes field = extra.subspan(at + 4, length);
      std::size_t next = 0;
      auto take = [&](std::uint64_t& value) {
        if (field.size() - next < 8) return false;
        value = read64(field, next);
        next += 8;
        return true;
      };
      std::uint64_t ignored = 0;
      if (size32 == 0xffffffff && !take(ignored)) return;
      if (compressed == 0xffffffff && !take(compressed)) return;
      if (offset == 0xffffffff) take(offset);
      return;
    }
    at += 4 + length;
  }
}

// The directory behind the end record at `eocd`, read only as far as it agrees with libzip.
std::optional<std::vector<ZipDirectoryEntry>> directory_at(Bytes d, std::size_t eocd,
                                                           const std::vector<std::string>& names) {
  // The end record gives the entry count at +10, the directory size at +12 and its offset at +16;
  // if any is saturated, the Zip64 locator 20 bytes before it points to the Zip64 end record,
  // whose count is at +32 and offset at +48.
  if (d.size() < kEndRecordSize || eocd > d.size() - kEndRecordSize) return std::nullopt;
  std::uint64_t entries = read16(d, eocd + 10);
  std::uint64_t offset = read32(d, eocd + 16);
  if (entries == 0xffff || offset == 0xffffffff || read32(d, eocd + 12) == 0xffffffff) {
    if (eocd < 20 || read32(d, eocd - 20) != kZip64Locator) return std::nullopt;
    std::uint64_t record = read64(d, eocd - 20 + 8);
    if (record > d.size() || d.size() - record < 56 || read32(d, record) != kZip64EndRecord) return std::nullopt;
    entries = read64(d, record + 32);
    offset = read64(d, record + 48);
  }
  if (entries != names.size()) return std::nullopt;
  std::vector<ZipDirectoryEntry> found;
  found.reserve(names.size());
  std::uint64_t at = offset;
  for (const auto& library_name : names) {
    if (at > d.size() || d.size() - at < kCentralRecordSize || read32(d, at) != kCentralRecord) return std::nullopt;
    std::size_t name_size = read16(d, at + 28);
    std::size_t extra_size = read16(d, at + 30);
    std::size_t comment_size = read16(d, at + 32);
    // The name and extra field must lie within the archive; the comment is not checked here, since
    // the next record's own bounds check catches a directory that runs off the end.
    if (d.size() - at - kCentralRecordSize < name_size + extra_size) return std::nullopt;
    ZipDirectoryEntry entry;
    entry.stored_name.assign(reinterpret_cast<const char*>(d.data() + at + kCentralRecordSize), name_size);
    std::string blanked = entry.stored_name;
    std::replace(blanked.begin(), blanked.end(), '\0', ' ');
    // Compared with NULs made blanks, as libzip reports names, so a stored "a\0b" matches libzip's
    // "a b".
    if (blanked != library_name) return std::nullopt;
    entry.flags = read16(d, at + 8);
    std::uint64_t compressed = read32(d, at + 20);
    std::uint64_t local = read32(d, at + 42);
    apply_zip64_extra(d.subspan(at + kCentralRecordSize + name_size, extra_size), read32(d, at + 24), compressed,
                      local);
    entry.data_begin = local;
    // When the local header lies outside the archive, the range covers just its 30 fixed bytes.
    // Otherwise the name and extra lengths at +26 and +28 are added: local 100, name 5, extra 0,
    // compressed 40 give the range 100 to 175.
    entry.data_end = saturating_add(local, kLocalHeaderSize);
    if (local <= d.size() && d.size() - local >= kLocalHeaderSize) {
      std::uint64_t header = kLocalHeaderSize + read16(d, local + 26) + read16(d, local + 28);
      entry.data_end = saturating_add(saturating_add(local, header), compressed);
    }
    found.push_back(std::move(entry));
    at += kCentralRecordSize + name_size + extra_size + comment_size;
  }
  return found;
}

// The code points of CP437's upper half.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

}  // namespace

std::string cp437_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    char16_t point = kCp437High[c - 0x80];
    // Each table value is at least 0x80, so two bytes suffice below 0x800 and three otherwise; a
    // point of 0x100 gives 0xC4 0x80.
    if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
    } else {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (point & 0x3F));
  }
  return out;
}

std::string ZipDirectoryEntry::name() const {
  return (flags & kUtf8Flag) != 0 ? stored_name : cp437_to_utf8(stored_name);
}

std::optional<std::vector<ZipDirectoryEntry>> read_zip_directory(Bytes archive,
                                                                 const std::vector<std::string>& library_names) {
  if (archive.size() < kEndRecordSize) return std::nullopt;
  // The end record lies within the last 64 KiB + 22 bytes (its comment is at most 64 KiB).
  std::size_t lowest = archive.size() > kEndRecordSize + 65535 ? archive.size() - kEndRecordSize - 65535 : 0;
  // Goes backwards so the record nearest the end is tried first; a signature whose directory
  // disagrees, such as one inside a comment, is passed over and the scan goes on.
  for (std::size_t at = archive.size() - kEndRecordSize;; --at) {
    if (read32(archive, at) == kEndRecord)
      if (auto found = directory_at(archive, at, library_names)) return found;
    if (at == lowest) return std::nullopt;
  }
}

Result<void> check_no_shared_data(const std::vector<ZipDirectoryEntry>& entries) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Ties in the beginning keep directory order, so the two names in a failure come out the same
  // each time.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return entries[a].data_begin != entries[b].data_begin ? entries[a].data_begin < entries[b].data_begin : a < b;
  });
  // In the order of their beginnings, any overlap shows between neighbours.
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto& before = entries[order[i - 1]];
    const auto& entry = entries[order[i]];
    // With entries at 100–175 and 150–200, 150 is below 175 and the check fails naming both; a
    // range ending exactly where the next begins is allowed.
    if (entry.data_begin < before.data_end)
      return fail("entries " + before.name() + " and " + entry.name() + " share their data in the archive");
  }
  return {};
}

}  // namespace tilvex::platform
