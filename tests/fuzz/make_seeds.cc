// Writes the seed corpora of the fuzz targets: zip archives built byte by byte (Zstandard,
// LZMA without end marker, XZ, Deflate, hand-made Deflate64, hostile names) and raw
// Deflate/Deflate64 streams. Archives made by 7-Zip are added by run-zip-fuzz itself.
#include <lzma.h>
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

#include "tests/fuzz/zip_writer.hh"

namespace fs = std::filesystem;

namespace {

using namespace zip_writer;

std::string raw_deflate(const std::string& data, int level, int strategy) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, -15, 8, strategy);
  std::string out(deflateBound(&s, data.size()) + 64, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

std::string xz(const std::string& data) {
  std::string out(lzma_stream_buffer_bound(data.size()), '\0');
  std::size_t used = 0;
  if (lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const std::uint8_t*>(data.data()),
                              data.size(), reinterpret_cast<std::uint8_t*>(out.data()), &used, out.size()) != LZMA_OK)
    std::abort();
  out.resize(used);
  return out;
}

std::string zip_lzma(const std::string& data) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  options.dict_size = 1 << 16;
  options.ext_flags = 0;
  std::uint8_t properties[5];
  lzma_filter plain = {LZMA_FILTER_LZMA1, &options};
  if (lzma_properties_encode(&plain, properties) != LZMA_OK) std::abort();
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream s = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&s, filters) != LZMA_OK) std::abort();
  std::string out(data.size() * 2 + 1024, '\0');
  s.next_in = reinterpret_cast<const std::uint8_t*>(data.data());
  s.avail_in = data.size();
  s.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  s.avail_out = out.size();
  if (lzma_code(&s, LZMA_FINISH) != LZMA_STREAM_END) std::abort();
  out.resize(s.total_out);
  lzma_end(&s);
  return std::string("\x10\x02\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5) + out;
}

// A fixed-code Deflate64 block: literals, a match with 16 extra length bits, a far match,
// then `longest_matches` matches of the largest length (65538 bytes each).
std::string deflate64_block(const std::string& literals, int longest_matches = 0) {
  std::string out;
  std::uint32_t acc = 0, n = 0;
  auto bits = [&](std::uint32_t v, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
      acc |= ((v >> i) & 1u) << n;
      if (++n == 8) out += char(acc), acc = 0, n = 0;
    }
  };
  auto rev = [&](std::uint32_t code, unsigned len) {
    for (unsigned i = len; i-- > 0;) bits((code >> i) & 1u, 1);
  };
  auto sym = [&](unsigned s) {
    if (s < 144) rev(0x30 + s, 8);
    else if (s < 256) rev(0x190 + s - 144, 9);
    else if (s < 280) rev(s - 256, 7);
    else rev(0xc0 + s - 280, 8);
  };
  bits(1, 1), bits(1, 2);
  for (unsigned char c : literals) sym(c);
  sym(285), bits(1000 - 3, 16), rev(0, 5);  // length 1000, distance 1
  if (literals.size() > 40000) sym(285), bits(500 - 3, 16), rev(30, 5), bits(40000 - 32769, 14);  // distance 40000
  for (int i = 0; i < longest_matches; ++i) sym(285), bits(65535, 16), rev(0, 5);
  sym(256);
  if (n) out += char(acc);
  return out;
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

  save(zips / "engine.zip", zip({entry("framework/", ""), entry("framework/VPinballX64.exe", "#!/bin/sh\n"),
                                 entry("patch.bat", "echo hi\n"), entry("patch/run.txt", small)}));
  save(zips / "wrapped.zip", zip({entry("u/", ""), entry("u/framework/a.txt", small), entry("u/patch.bat", "x")}));
  save(zips / "methods.zip",
       zip({entry("deflate.txt", small, 8, raw_deflate(small, 9, Z_DEFAULT_STRATEGY)),
            entry("zstd.txt", small, 93, zstd(small)), entry("xz.txt", small, 95, xz(small)),
            entry("lzma.txt", small, 14, zip_lzma(small)),
            entry("deflate64.txt", small + std::string(1000, small.back()), 9, deflate64_block(small))}));
  std::string far_expected = far + std::string(1000, far.back());
  far_expected += far_expected.substr(far_expected.size() - 40000, 500);
  save(zips / "deflate64-far.zip", zip({entry("far.bin", far_expected, 9, deflate64_block(far))}));
  save(zips / "hostile.zip",
       zip({entry("../../evil.txt", "e"), entry("C:\\a\\b.txt", "c"), entry(std::string("n\0ul/x", 6), "n"),
            entry(std::string("d\0/", 3), ""), entry("/abs.txt", "a"), entry("\\\\srv\\share\\u.txt", "u")}));
  Entry bad = entry("bad-crc.txt", small);
  bad.crc ^= 1;
  Entry locked = entry("locked.txt", small);
  locked.flags = 1;
  save(zips / "broken.zip", zip({entry("ok.txt", "ok"), bad, locked}));
  // Names in every encoding libzip tells apart: unflagged UTF-8, CP437, flagged UTF-8, and a
  // code page name with the Info-ZIP Unicode path field.
  Entry flagged = entry(
      "Gr\xC3\xBC\xC3\x9F"
      "e.txt",
      "f");
  flagged.flags = 0x800;
  Entry unicode = entry("Caf\x82.txt", "u");
  std::string utf8_name = "Caf\xC3\xA9.txt";
  unicode.extra = std::string("\x75\x70", 2) + static_cast<char>(5 + utf8_name.size()) + '\0' + '\x01';
  for (std::uint32_t crc = crc_of(unicode.name), i = 0; i < 4; ++i) unicode.extra += static_cast<char>(crc >> (8 * i));
  unicode.extra += utf8_name;
  save(zips / "names.zip", zip({entry("T\xC3\xABst.txt", "t"), entry("M\x81ller.txt", "m"), flagged, unicode}));
  // Two directory records at one local entry: the shared-data check refuses it.
  std::string once = zip({entry("once.txt", small)});
  std::size_t directory = once.size() - 22 - (46 + 8);
  std::string shared = once.substr(0, once.size() - 22) + once.substr(directory, 46 + 8);
  shared += once.substr(once.size() - 22);
  shared[shared.size() - 12] = shared[shared.size() - 14] = 2;   // entries
  shared[shared.size() - 10] = static_cast<char>(2 * (46 + 8));  // directory size
  save(zips / "shared.zip", shared);

  save(streams / "deflate-default", std::string(1, '\0') + raw_deflate(far, 6, Z_DEFAULT_STRATEGY));
  save(streams / "deflate-fixed", std::string(1, '\x02') + raw_deflate(small, 6, Z_FIXED));
  save(streams / "deflate-stored", std::string(1, '\x04') + raw_deflate(small, 0, Z_DEFAULT_STRATEGY));
  save(streams / "deflate-rle", std::string(1, '\x06') + raw_deflate(far, 9, Z_RLE));
  save(streams / "deflate64-fixed", std::string(1, '\x01') + deflate64_block(far));
  // Past the output limits the targets set, so that the fuzzers start at the refusal.
  save(streams / "deflate64-past-limit", std::string(1, '\x01') + deflate64_block(small, 600));
  std::string zeros(20u << 20, '\0');
  save(zips / "past-limit.zip", zip({entry("zeros.bin", zeros, 93, zstd(zeros))}));
  // Larger than the fuzzers' inputs, run once each: one folder entry 32,767 levels deep.
  std::string deep = "p/";
  for (int i = 0; i < 32766; ++i) deep += "a/";
  save(large / "deep-name.zip", zip({entry(deep, "")}));
  return 0;
}
