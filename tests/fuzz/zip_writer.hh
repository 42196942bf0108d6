/*
 * Builds a zip archive in memory, byte by byte, so that a seed can carry any field value it likes.
 * entry() fills an Entry from plain content and computes the CRC-32 and size of that content.
 * zip() writes each local header followed by its data, gathers the matching central records, and
 * then appends the directory and the end record.
 */
#pragma once
// A zip archive written byte by byte, for the fuzzers' seeds and checks: what no tool here
// writes (Zstandard entries, hostile names, wrong checksums, a given Deflate64 stream).
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zip_writer {

struct Entry {
  std::string name, stored;
  std::string extra;  // extra fields, in the local header and the central record alike
  std::uint16_t method = 0, flags = 0;
  // The CRC and size describe the uncompressed content, while stored is what follows the header.
  // external holds a Unix mode in its high 16 bits: a 0644 file unless entry() sees a directory.
  std::uint32_t crc = 0, size = 0, external = 0100644u << 16;
};

inline std::uint32_t crc_of(const std::string& s) {
  return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(s.data()), s.size()));
}

inline Entry entry(std::string name, const std::string& content, std::uint16_t method = 0, std::string stored = {}) {
  Entry e;
  e.name = std::move(name);
  // Any method other than 0 takes the caller's stored bytes as they are, so an empty stored gives
  // an entry with no data.
  e.stored = method == 0 ? content : std::move(stored);
  e.method = method;
  e.crc = crc_of(content);
  e.size = static_cast<std::uint32_t>(content.size());
  if (!e.name.empty() && e.name.back() == '/') e.external = 040755u << 16;
  return e;
}

inline std::string zip(const std::vector<Entry>& entries) {
  std::string out, dir;
  // Little-endian writers: 0x1234 becomes the bytes 0x34 then 0x12. p16 keeps only the low 16 bits
  // of v, and p32 writes the low half first.
  auto p16 = [](std::string& s, std::uint32_t v) { s += char(v & 0xff), s += char((v >> 8) & 0xff); };
  auto p32 = [&](std::string& s, std::uint32_t v) { p16(s, v & 0xffff), p16(s, v >> 16); };
  for (const auto& e : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The time is fixed at 0 and the date at 0x21, so equal entries give equal bytes.
    p32(out, 0x04034b50), p16(out, 63), p16(out, e.flags), p16(out, e.method), p16(out, 0), p16(out, 0x21);
    p32(out, e.crc), p32(out, static_cast<std::uint32_t>(e.stored.size())), p32(out, e.size);
    p16(out, static_cast<std::uint32_t>(e.name.size())), p16(out, static_cast<std::uint32_t>(e.extra.size()));
    out += e.name + e.extra + e.stored;
    p32(dir, 0x02014b50), p16(dir, 0x033f), p16(dir, 63), p16(dir, e.flags), p16(dir, e.method), p16(dir, 0);
    p16(dir, 0x21), p32(dir, e.crc), p32(dir, static_cast<std::uint32_t>(e.stored.size())), p32(dir, e.size);
    p16(dir, static_cast<std::uint32_t>(e.name.size())), p16(dir, static_cast<std::uint32_t>(e.extra.size()));
    p16(dir, 0), p16(dir, 0), p16(dir, 0);
    p32(dir, e.external), p32(dir, offset);
    dir += e.name + e.extra;
  }
  // The directory follows the last entry's data. The end record counts the entries twice, once for
  // this disk and once in all.
  std::uint32_t at = static_cast<std::uint32_t>(out.size());
  out += dir;
  p32(out, 0x06054b50), p16(out, 0), p16(out, 0), p16(out, static_cast<std::uint32_t>(entries.size()));
  p16(out, static_cast<std::uint32_t>(entries.size())), p32(out, static_cast<std::uint32_t>(dir.size())), p32(out, at),
      p16(out, 0);
  return out;
}

}  // namespace zip_writer
