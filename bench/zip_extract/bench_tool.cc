// Driver of the extraction benchmarks: generates test trees, extracts an archive the way an
// engine update does (whole file into memory, then the extractor), and times Deflate64
// decoding against zlib's Deflate decoding of the same data.
#include <zip.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/paired.hh"
#include "host/platform/files.hh"
#include "src/vp_setup/deflate64.hh"
#include "src/vp_setup/vp_setup.hh"
#include "src/vp_setup/zip_extract.hh"
#include "tests/native/support/zip_writer.hh"

namespace fs = std::filesystem;

namespace {

// Prints the message and gives the exit code 1, so callers can write `return fail(...)`.
int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

// Half incompressible bytes, half text-like, in files from a few bytes to 32 MiB.
int generate(const fs::path& root, std::uint64_t total) {
  // The fixed seed makes every run with the same total produce the same tree.
  std::mt19937_64 random(7);
  const char* words[] = {"flipper ", "bumper ", "plunger ", "tilt ",   "multiball ",
                         "ramp ",    "\n",      "jackpot ", "spinner "};
  std::uint64_t written = 0;
  for (int index = 0; written < total; ++index) {
    std::uint64_t size;
    // One file in 20 gets 16 MiB up to just under 32 MiB, because the OR adds bit 24 to a value
    // below 2^24. Three in 20 get at least 64 KiB and below 4 MiB. The rest get 1 byte to 64 KiB.
    switch (index % 20) {
      case 0: size = 16u << 20 | (random() % (16u << 20)); break;
      case 1:
      case 2:
      case 3: size = 64u << 10 | (random() % (4u << 20)); break;
      default: size = 1 + random() % (64u << 10); break;
    }
    // The last file is clipped so the tree totals exactly `total` bytes.
    size = std::min(size, total - written);
    bool text = random() % 2 == 0;
    std::string content;
    content.reserve(size);
    // Whole words or 8-byte chunks are appended until the length reaches `size`, and resize then
    // trims the overshoot.
    while (content.size() < size) {
      if (text) {
        content += words[random() % 9];
      } else {
        std::uint64_t word = random();
        // Eight raw bytes of a 64-bit random value, which compress poorly.
        content.append(reinterpret_cast<const char*>(&word), 8);
      }
    }
    content.resize(size);
    fs::path file =
        root / ("dir" + std::to_string(index % 37)) / ("file" + std::to_string(index) + (text ? ".txt" : ".bin"));
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    written += size;
  }
  return 0;
}

void write_archive(const fs::path& path, const std::vector<host::testing::ZipEntry>& entries) {
  std::ofstream(path, std::ios::binary) << host::testing::zip_bytes(entries);
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  out.reserve(part.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The archives of the depth benchmark in `folder`: a tree 2,000 folders deep with 5 empty
// files at each level (deep-tree.zip), the same 10,000 files in one folder (flat.zip), and
// 20,000 names each 2,000 folders deep in folders of their own, the first entry's checksum
// wrong so that the extraction stops there (deep-names.zip).
int generate_deep(const fs::path& folder) {
  using host::testing::stored_file;
  constexpr int kLevels = 2000, kFilesPerLevel = 5, kDeepNames = 20000;
  fs::create_directories(folder);
  std::vector<host::testing::ZipEntry> deep, flat;
  for (int level = 1; level <= kLevels; ++level) {
    // At level 3 the prefix is "d/d/d/", giving names such as d/d/d/f1.
    std::string prefix = repeated("d/", level);
    for (int file = 1; file <= kFilesPerLevel; ++file) {
      deep.push_back(stored_file(prefix + "f" + std::to_string(file), ""));
      // Gives the same count, 2000 × 5 = 10000 files, all directly under d, named such as d/f3-1.
      flat.push_back(stored_file("d/f" + std::to_string(level) + "-" + std::to_string(file), ""));
    }
  }
  write_archive(folder / "deep-tree.zip", deep);
  write_archive(folder / "flat.zip", flat);
  std::vector<host::testing::ZipEntry> names;
  names.reserve(kDeepNames);
  // 1999 "a/" folders below n<i>/ make each name 2000 folders deep before the file f.
  const std::string middle = repeated("a/", kLevels - 1);
  for (int i = 0; i < kDeepNames; ++i) names.push_back(stored_file("n" + std::to_string(i) + "/" + middle + "f", "f"));
  // Flipping the low bit makes the stored checksum disagree with the data "f".
  names.front().crc ^= 1;
  write_archive(folder / "deep-names.zip", names);
  return 0;
}

// Extracts like `extract`, and succeeds when the extraction fails with a text holding `expected`.
// The archive read as the update reads it.
host::Result<host::platform::FileBytes> read_archive(const fs::path& archive) {
  // Read with the same size cap that an engine update applies.
  auto file = host::platform::read_regular_file(archive, vp_setup::kMaxUpdateFileBytes);
  // The reader's detail is appended only when it has one.
  if (!file) return host::fail("cannot read " + archive.string() + (file.detail.empty() ? "" : ": " + file.detail));
  return std::move(file.bytes);
}

// Returns 0 only when the extraction fails and its error text contains `expected`. A successful
// extraction is itself reported as a failure.
int extract_failing(const fs::path& archive, const fs::path& target, const std::string& expected) {
  auto bytes = read_archive(archive);
  if (!bytes) return fail(bytes.error());
  auto done = vp_setup::extract_zip(*bytes, target);
  if (done) return fail("the extraction succeeded");
  if (done.error().find(expected) == std::string::npos) return fail("the extraction failed otherwise: " + done.error());
  return 0;
}

int extract(const fs::path& archive, const fs::path& target) {
  auto bytes = read_archive(archive);
  if (!bytes) return fail(bytes.error());
  auto done = vp_setup::extract_zip(*bytes, target);
  if (!done) return fail(done.error());
  return 0;
}

// The raw data of the archive's first entry.
std::string first_entry_raw(const fs::path& archive, std::uint64_t& size) {
  // Returns an empty string on any failure. On success `size` holds the entry's uncompressed size.
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
  if (zip == nullptr) return {};
  zip_stat_t stat;
  zip_stat_index(zip, 0, 0, &stat);
  size = stat.size;
  std::string raw(stat.comp_size, '\0');
  // ZIP_FL_COMPRESSED reads the stored bytes without decoding, which is the input both decoders
  // need.
  zip_file_t* file = zip_fopen_index(zip, 0, ZIP_FL_COMPRESSED);
  zip_int64_t got = file ? zip_fread(file, raw.data(), raw.size()) : -1;
  if (file) zip_fclose(file);
  zip_discard(zip);
  // A short or failed read is also reported as empty.
  if (got != static_cast<zip_int64_t>(raw.size())) return {};
  return raw;
}

// The first archive must hold Deflate data and the second Deflate64 data of the same uncompressed
// length.
int inflate_speed(const fs::path& deflate_zip, const fs::path& deflate64_zip) {
  std::uint64_t size8 = 0, size9 = 0;
  std::string raw8 = first_entry_raw(deflate_zip, size8), raw9 = first_entry_raw(deflate64_zip, size9);
  if (raw8.empty() || raw9.empty() || size8 != size9) return fail("cannot read the two archives' first entries");
  // Output goes into this 1 MiB scratch buffer, overwritten each pass, because only the byte
  // counts matter.
  std::vector<char> out(1 << 20);
  std::uint64_t zlib_total = 0, ours64_total = 0, ours8_total = 0;
  auto zlib = [&] {
    z_stream s{};
    // A window-bits value of -15 selects raw Deflate with no zlib header and a 32 KiB window, the
    // form a zip entry stores.
    inflateInit2(&s, -15);
    s.next_in = reinterpret_cast<Bytef*>(raw8.data());
    s.avail_in = static_cast<uInt>(raw8.size());
    int code;
    zlib_total = 0;
    do {
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      code = inflate(&s, Z_NO_FLUSH);
      zlib_total += out.size() - s.avail_out;
    } while (code == Z_OK);
    inflateEnd(&s);
  };
  // The source hands over the whole input as one span on the first call and an empty span
  // afterwards. The sink counts bytes and returns true to keep decoding.
  auto ours = [&](vp_setup::DeflateFormat format, const std::string& raw, std::uint64_t& total) {
    bool given = false;
    total = 0;
    auto done = vp_setup::inflate(
        format,
        [&]() -> std::span<const std::uint8_t> {
          if (given) return {};
          given = true;
          return {reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()};
        },
        [&](std::span<const std::uint8_t> bytes) {
          total += bytes.size();
          return true;
        });
    if (!done) std::fprintf(stderr, "decoding failed: %s\n", done.error().c_str());
  };
  // Each of ours in turn with zlib, so a slow spell of the machine falls on both sides alike.
  bench::Pairs with64 = bench::time_in_turn(
      5, [&] { ours(vp_setup::DeflateFormat::Deflate64, raw9, ours64_total); }, zlib);
  bench::Pairs with8 = bench::time_in_turn(
      5, [&] { ours(vp_setup::DeflateFormat::Deflate, raw8, ours8_total); }, zlib);
  // The totals come from the last round of each run and are checked only after all timing is done.
  if (zlib_total != size8 || ours64_total != size9 || ours8_total != size8)
    return fail("a decoder produced the wrong size");
  double mib = static_cast<double>(size8) / (1 << 20);
  std::printf("data: %.1f MiB; Deflate %.1f MiB, Deflate64 %.1f MiB compressed\n", mib,
              static_cast<double>(raw8.size()) / 1048576.0, static_cast<double>(raw9.size()) / 1048576.0);
  // The zlib figure is the b side of the Deflate64 pairing.
  std::printf("zlib Deflate:       %7.1f MiB/s (median)\n", mib / with64.median_b());
  std::printf("our Deflate64:      %7.1f MiB/s (median)\n", mib / with64.median_a());
  std::printf("our inflater, Deflate: %4.1f MiB/s (median)\n", mib / with8.median_a());
  std::printf("ratio Deflate64 time / zlib Deflate time: %.2f, median of %zu pairs (target <= 2)\n",
              with64.median_ratio(), with64.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  // The generate size is given in MiB and shifted into bytes, so 100 becomes 104857600.
  if (mode == "generate" && argc == 4) return generate(argv[2], std::stoull(argv[3]) << 20);
  if (mode == "extract" && argc == 4) return extract(argv[2], argv[3]);
  if (mode == "inflate" && argc == 4) return inflate_speed(argv[2], argv[3]);
  if (mode == "generate-deep" && argc == 3) return generate_deep(argv[2]);
  // Any other mode or argument count falls through to the usage text and exit code 2.
  if (mode == "extract-failing" && argc == 5) return extract_failing(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: zip_bench_tool generate DIR MiB | extract ARCHIVE TARGET | inflate DEFLATE.zip DEFLATE64.zip |\n"
               "  generate-deep DIR | extract-failing ARCHIVE TARGET TEXT\n");
  return 2;
}
