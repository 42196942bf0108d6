#pragma once
// Zip archives written byte by byte, for what no tool writes: Zstandard entries, hostile names,
// wrong checksums, records that share data, a given Deflate64 stream. Free of GoogleTest, so
// that the fuzz seed maker and the 7-Zip comparison use it too.
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::testing {

inline std::uint32_t crc_of(std::string_view content) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(content.data()), content.size()));
}

// One entry of a zip archive as it is to be stored.
struct ZipEntry {
  std::string name;    // stored name, any bytes
  std::string stored;  // the entry's data as stored (compressed form)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t flags = 0;
  std::uint8_t system = 3;  // made on Unix
  std::uint32_t external = 0;
  std::uint16_t version_needed = 20;
  // Sizes and offset in a ZIP64 extra field, the 32-bit fields saturated.
  bool zip64 = false;
  // The central record points at this offset and no local header is written for the entry.
  std::optional<std::uint32_t> points_at;
  // More extra fields, in the local header and the central record alike.
  std::string extra;
  // What the local header begins with; a damaged archive may say otherwise.
  std::uint32_t local_signature = 0x04034b50;
};

inline ZipEntry stored_file(std::string name, const std::string& content, mode_t mode = 0644) {
  ZipEntry entry;
  entry.name = std::move(name);
  entry.stored = content;
  entry.crc = crc_of(content);
  entry.size = content.size();
  entry.external = static_cast<std::uint32_t>(S_IFREG | mode) << 16;
  return entry;
}

inline ZipEntry folder_entry(std::string name, mode_t mode = 0755) {
  ZipEntry entry = stored_file(std::move(name), "");
  entry.external = static_cast<std::uint32_t>(S_IFDIR | mode) << 16;
  return entry;
}

inline ZipEntry compressed_entry(std::string name, const std::string& content, std::uint16_t method,
                                 std::string stored) {
  ZipEntry entry = stored_file(std::move(name), content);
  entry.method = method;
  entry.stored = std::move(stored);
  entry.version_needed = 63;
  return entry;
}

inline std::string zip_bytes(const std::vector<ZipEntry>& entries) {
  std::string out, directory;
  auto put16 = [](std::string& to, std::uint32_t v) {
    to += static_cast<char>(v & 0xff);
    to += static_cast<char>((v >> 8) & 0xff);
  };
  auto put32 = [&](std::string& to, std::uint32_t v) {
    put16(to, v & 0xffff);
    put16(to, v >> 16);
  };
  auto put64 = [&](std::string& to, std::uint64_t v) {
    put32(to, static_cast<std::uint32_t>(v));
    put32(to, static_cast<std::uint32_t>(v >> 32));
  };
  for (const auto& e : entries) {
    std::uint32_t offset = e.points_at.value_or(static_cast<std::uint32_t>(out.size()));
    std::uint32_t stored_size = e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(e.stored.size());
    std::uint32_t size = e.zip64 ? 0xffffffff : static_cast<std::uint32_t>(e.size);
    std::string local_extra, central_extra;
    if (e.zip64) {
      put16(local_extra, 1);
      put16(local_extra, 16);
      put64(local_extra, e.size);
      put64(local_extra, e.stored.size());
      put16(central_extra, 1);
      put16(central_extra, 24);
      put64(central_extra, e.size);
      put64(central_extra, e.stored.size());
      put64(central_extra, offset);
    }
    local_extra += e.extra;
    central_extra += e.extra;
    if (!e.points_at) {
      put32(out, e.local_signature);
      put16(out, e.version_needed);
      put16(out, e.flags);
      put16(out, e.method);
      put16(out, 0);
      put16(out, 0x21);  // 1980-01-01
      put32(out, e.crc);
      put32(out, stored_size);
      put32(out, size);
      put16(out, static_cast<std::uint32_t>(e.name.size()));
      put16(out, static_cast<std::uint32_t>(local_extra.size()));
      out += e.name;
      out += local_extra;
      out += e.stored;
    }

    put32(directory, 0x02014b50);
    put16(directory, (static_cast<std::uint32_t>(e.system) << 8) | 63);
    put16(directory, e.version_needed);
    put16(directory, e.flags);
    put16(directory, e.method);
    put16(directory, 0);
    put16(directory, 0x21);
    put32(directory, e.crc);
    put32(directory, stored_size);
    put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(e.name.size()));
    put16(directory, static_cast<std::uint32_t>(central_extra.size()));
    put16(directory, 0);
    put16(directory, 0);
    put16(directory, 0);
    put32(directory, e.external);
    put32(directory, e.zip64 ? 0xffffffff : offset);
    directory += e.name;
    directory += central_extra;
  }
  std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size()));
  put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace host::testing
