// Writes the seed corpora of the fuzz targets: zip archives built byte by byte (Zstandard,
// LZMA without end marker, XZ, Deflate, hand-made Deflate64, hostile names) and raw
// Deflate/Deflate64 streams. Archives made by 7-Zip are added by run-zip-fuzz itself.
#include <lzma.h>
#include <sys/stat.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/native/support/deflate_streams.hh"
#include "tests/native/support/lzma_streams.hh"
#include "tests/native/support/zip_writer.hh"

namespace fs = std::filesystem;

namespace {

using host::testing::crc_of;
using host::testing::FixedBlockWriter;
using host::testing::xz;
using host::testing::zip_bytes;
using host::testing::zip_lzma;
using host::testing::ZipEntry;
using host::testing::zlib_deflate;

// An entry as the seeds have it: version 6.3 needed, a folder by its trailing slash.
ZipEntry entry(std::string name, const std::string& content, std::uint16_t method = 0, std::string stored = {}) {
  const bool folder = !name.empty() && name.back() == '/';
  ZipEntry made =
      host::testing::compressed_entry(std::move(name), content, method, method == 0 ? content : std::move(stored));
  if (folder) made.external = static_cast<std::uint32_t>(S_IFDIR | 0755) << 16;
  return made;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// A fixed-code Deflate64 block: literals, a match with 16 extra length bits, a far match,
// then `longest_matches` matches of the largest length (65538 bytes each).
std::string deflate64_block(const std::string& literals, int longest_matches = 0) {
  FixedBlockWriter block(true);
  for (unsigned char c : literals) block.literal(c);
  block.match(1000, 1);
  if (literals.size() > 40000) block.match(500, 40000);  // distance code 30
  for (int i = 0; i < longest_matches; ++i) block.match(65538, 1);
  return block.finish();
}

std::string text(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  const char* words[] = {"flipper ", "bumper ", "plunger ", "tilt ", "ramp ", "\n"};
  std::string s;
  while (s.size() < size) s += random() % 7 == 0 ? std::string(1, char(random())) : words[random() % 6];
  s.resize(size);
  return s;
}

void save(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_seeds ZIP_DIR INFLATE_DIR LARGE_ZIP_DIR\n");
    return 2;
  }
  fs::path zips = argv[1], streams = argv[2], large = argv[3];
  fs::create_directories(zips);
  fs::create_directories(streams);
  fs::create_directories(large);
  std::string small = text(3000, 1), far = text(45000, 2);

  save(zips / "engine.zip", zip_bytes({entry("framework/", ""), entry("framework/VPinballX64.exe", "#!/bin/sh\n"),
                                       entry("patch.bat", "echo hi\n"), entry("patch/run.txt", small)}));
  save(zips / "wrapped.zip",
       zip_bytes({entry("u/", ""), entry("u/framework/a.txt", small), entry("u/patch.bat", "x")}));
  save(zips / "methods.zip",
       zip_bytes({entry("deflate.txt", small, 8, zlib_deflate(small, 9, Z_DEFAULT_STRATEGY)),
                  entry("zstd.txt", small, 93, zstd(small)), entry("xz.txt", small, 95, xz(small, 1, LZMA_CHECK_CRC64)),
                  entry("lzma.txt", small, 14, zip_lzma(small, 1, 1 << 16)),
                  entry("deflate64.txt", small + std::string(1000, small.back()), 9, deflate64_block(small))}));
  std::string far_expected = far + std::string(1000, far.back());
  far_expected += far_expected.substr(far_expected.size() - 40000, 500);
  save(zips / "deflate64-far.zip", zip_bytes({entry("far.bin", far_expected, 9, deflate64_block(far))}));
  save(zips / "hostile.zip",
       zip_bytes({entry("../../evil.txt", "e"), entry("C:\\a\\b.txt", "c"), entry(std::string("n\0ul/x", 6), "n"),
                  entry(std::string("d\0/", 3), ""), entry("/abs.txt", "a"), entry("\\\\srv\\share\\u.txt", "u")}));
  ZipEntry bad = entry("bad-crc.txt", small);
  bad.crc ^= 1;
  ZipEntry locked = entry("locked.txt", small);
  locked.flags = 1;
  save(zips / "broken.zip", zip_bytes({entry("ok.txt", "ok"), bad, locked}));
  // Names in every encoding libzip tells apart: unflagged UTF-8, CP437, flagged UTF-8, and a
  // code page name with the Info-ZIP Unicode path field.
  ZipEntry flagged = entry(
      "Gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "f");
  flagged.flags = 0x800;
  ZipEntry unicode = entry("Caf\x82.txt", "u");
  std::string utf8_name = "Caf\xC3\xA9.txt";
  unicode.extra = std::string("\x75\x70", 2) + static_cast<char>(5 + utf8_name.size()) + '\0' + '\x01';
  for (std::uint32_t crc = crc_of(unicode.name), i = 0; i < 4; ++i) unicode.extra += static_cast<char>(crc >> (8 * i));
  unicode.extra += utf8_name;
  save(zips / "names.zip", zip_bytes({entry("T\xC3\xABst.txt", "t"), entry("M\x81ller.txt", "m"), flagged, unicode}));
  // Two directory records at one local entry: the shared-data check refuses it.
  std::string once = zip_bytes({entry("once.txt", small)});
  std::size_t directory = once.size() - 22 - (46 + 8);
  std::string shared = once.substr(0, once.size() - 22) + once.substr(directory, 46 + 8);
  shared += once.substr(once.size() - 22);
  shared[shared.size() - 12] = shared[shared.size() - 14] = 2;   // entries
  shared[shared.size() - 10] = static_cast<char>(2 * (46 + 8));  // directory size
  save(zips / "shared.zip", shared);

  save(streams / "deflate-default", std::string(1, '\0') + zlib_deflate(far, 6, Z_DEFAULT_STRATEGY));
  save(streams / "deflate-fixed", std::string(1, '\x02') + zlib_deflate(small, 6, Z_FIXED));
  save(streams / "deflate-stored", std::string(1, '\x04') + zlib_deflate(small, 0, Z_DEFAULT_STRATEGY));
  save(streams / "deflate-rle", std::string(1, '\x06') + zlib_deflate(far, 9, Z_RLE));
  save(streams / "deflate64-fixed", std::string(1, '\x01') + deflate64_block(far));
  // Past the output limits the targets set, so that the fuzzers start at the refusal.
  save(streams / "deflate64-past-limit", std::string(1, '\x01') + deflate64_block(small, 600));
  std::string zeros(20u << 20, '\0');
  save(zips / "past-limit.zip", zip_bytes({entry("zeros.bin", zeros, 93, zstd(zeros))}));
  // Larger than the fuzzers' inputs, run once each: one folder entry 32,767 levels deep.
  std::string deep = "p/";
  for (int i = 0; i < 32766; ++i) deep += "a/";
  save(large / "deep-name.zip", zip_bytes({entry(deep, "")}));
  return 0;
}
