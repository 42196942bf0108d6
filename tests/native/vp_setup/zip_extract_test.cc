// The extractor on archives of every method, wrapped and unwrapped trees, hostile names and
// damaged archives.
#include "src/vp_setup/zip_extract.hh"

#include <gtest/gtest.h>
#include <iconv.h>
#include <lzma.h>
#include <stdio.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/base/ascii.hh"
#include "host/platform/files.hh"
#include "test_support.hh"
#include "tests/native/support/deflate_streams.hh"
#include "tests/native/support/lzma_streams.hh"

namespace {

using namespace vp_setup_test;
using host::testing::xz;
using host::testing::zip_lzma;
using host::testing::zlib_deflate;
using vp_setup::extract_zip;

// Views the bytes of `archive` as a span of uint8_t for extract_zip, with default options unless
// others are given.
host::Result<void> extract(const std::string& archive, const fs::path& target,
                           const vp_setup::ExtractOptions& options = {}) {
  return extract_zip(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()), target,
      options);
}

// A case's outcome: success when `error_part` is null, else a failure whose text holds it.
void expect_outcome(const host::Result<void>& done, const char* error_part, const char* name) {
  if (error_part == nullptr) {
    EXPECT_TRUE(done.ok()) << name << ": " << done.error();
  } else if (done.ok()) {
    ADD_FAILURE() << name << ": succeeded";
  } else {
    EXPECT_NE(done.error().find(error_part), std::string::npos) << name << ": " << done.error();
  }
}

// Opens the archive from memory with libzip, read-only, and gathers the compression method of each
// entry; an archive libzip cannot open gives an empty set.
std::set<int> methods_in(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  // A freep argument of 0 means libzip does not free the buffer, so `archive` must outlive the
  // source.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY, &error);
  std::set<int> methods;
  if (zip == nullptr) {
    // When zip_open_from_source fails, the source stays with the caller and is freed here; on
    // success, zip_discard releases it with the archive.
    zip_source_free(source);
    return methods;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t stat;
    if (zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &stat) == 0) methods.insert(stat.comp_method);
  }
  zip_discard(zip);
  return methods;
}

// A small engine tree: a program, a large compressible file, an empty one, nested folders.
std::map<std::string, std::string> engine_files() {
  return {
      {"framework/VPinballX64.exe", "#!/bin/sh\necho engine\n" + mixed_content(5000, 7)},
      {"framework/VPinMame/roms/readme.txt", mixed_content(300000, 8)},
      {"framework/tables/empty.vpx", ""},
      {"framework/VPinMame/nvram/x.nv", mixed_content(70000, 9)},
      {"patch.bat", "echo patched\n"},
  };
}

void write_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  // Programs get 0755 and the rest 0644, so the tests can check that modes survive extraction.
  for (const auto& [name, content] : files) write_file(root / name, content, name.ends_with(".exe") ? 0755 : 0644);
}

TEST(ZipExtract, ReadsEveryMethodThatSevenZipWrites) {
  struct Case {
    const char* method;
    int code;
  };
  // The ZIP method number each 7-Zip method must produce; checking it catches a tool that quietly
  // falls back to another method.
  const Case cases[] = {{"Copy", 0}, {"Deflate", 8}, {"Deflate64", 9}, {"BZip2", 12}, {"LZMA", 14}, {"XZ", 95}};
  ScratchDir scratch;
  auto files = engine_files();
  write_tree(scratch / "source", files);
  for (const auto& c : cases) {
    std::string archive = seven_zip(scratch / "source", c.method);
    ASSERT_TRUE(methods_in(archive).count(c.code)) << c.method << " was not used";
    fs::path target = scratch / (std::string("out-") + c.method);
    auto done = extract(archive, target);
    ASSERT_TRUE(done.ok()) << c.method << ": " << done.error();
    for (const auto& [name, content] : files)
      EXPECT_TRUE(read_file(target / name) == content) << c.method << " " << name;
    // The run bit of the program survives every method, and a plain file keeps 0644.
    EXPECT_EQ(mode_of(target / "framework/VPinballX64.exe"), 0755u) << c.method;
    EXPECT_EQ(mode_of(target / "patch.bat"), 0644u) << c.method;
  }
}

// The entries are assembled by hand: Zstandard (method 93) as one frame and as two concatenated
// frames, LZMA without an end marker, and XZ as two streams with different checks, or with eight
// zero bytes of padding between streams, which XZ allows in multiples of four.
TEST(ZipExtract, ReadsEntriesThatNoToolHereWrites) {
  ScratchDir scratch;
  std::string big = mixed_content(400000, 11);
  std::string small = "just a few bytes";
  std::string two_frames =
      zstd_compress(scratch.path(), big.substr(0, 1000)) + zstd_compress(scratch.path(), big.substr(1000));
  std::string archive = zip_bytes({
      compressed_entry("zstd.bin", big, 93, zstd_compress(scratch.path(), big)),
      compressed_entry("zstd-small.txt", small, 93, zstd_compress(scratch.path(), small)),
      compressed_entry("zstd-two-frames.bin", big, 93, two_frames),
      compressed_entry("lzma-no-marker.bin", big, 14, zip_lzma(big, 6)),
      compressed_entry("xz-two-streams.bin", big, 95,
                       xz(big.substr(0, 54000), 6, LZMA_CHECK_CRC64) + xz(big.substr(54000), 6, LZMA_CHECK_CRC32)),
      compressed_entry("xz-padded-streams.bin", big, 95,
                       xz(big.substr(0, 1000), 6, LZMA_CHECK_CRC64) + std::string(8, '\0') +
                           xz(big.substr(1000), 0, LZMA_CHECK_NONE)),
  });
  auto done = extract(archive, scratch / "out");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_TRUE(read_file(scratch / "out/zstd.bin") == big);
  EXPECT_EQ(read_file(scratch / "out/zstd-small.txt"), small);
  EXPECT_TRUE(read_file(scratch / "out/zstd-two-frames.bin") == big);
  EXPECT_TRUE(read_file(scratch / "out/lzma-no-marker.bin") == big);
  EXPECT_TRUE(read_file(scratch / "out/xz-two-streams.bin") == big);
  EXPECT_TRUE(read_file(scratch / "out/xz-padded-streams.bin") == big);
}

// Each decoder at sizes on and around its buffers: the 64 KiB history of Deflate64 and the
// 256 KiB output buffers, where a stream may end exactly as a buffer fills.
TEST(ZipExtract, DecodesEverySizeAroundTheDecodersBuffers) {
  constexpr std::size_t kHistory = 64 * 1024, kBuffer = 256 * 1024;
  // Sizes on, just below and just above the 64 KiB history and the 256 KiB buffer, plus a few
  // multiples, each as zeros and as text.
  const std::size_t sizes[] = {0,       1,           kHistory - 1, kHistory,        kHistory + 1, kBuffer - 1,
                               kBuffer, kBuffer + 1, 2 * kBuffer,  2 * kBuffer + 1, 4 * kBuffer,  16 * kBuffer};
  ScratchDir scratch;
  std::map<std::string, std::string> files;
  for (std::size_t size : sizes) {
    files["zeros-" + std::to_string(size)] = std::string(size, '\0');
    // substr cuts the content to exactly `size` bytes.
    files["text-" + std::to_string(size)] = mixed_content(size, 13).substr(0, size);
  }
  write_tree(scratch / "source", files);

  struct Case {
    const char* method;
    std::string archive;
  };
  const char* seven_zip_methods[] = {"Copy", "Deflate", "Deflate64", "BZip2", "LZMA", "XZ"};
  std::vector<Case> cases;
  // One case per 7-Zip method, plus one for Zstandard.
  cases.reserve(std::size(seven_zip_methods) + 1);
  for (const char* method : seven_zip_methods) cases.push_back({method, seven_zip(scratch / "source", method)});
  std::vector<ZipEntry> zstd_entries;
  zstd_entries.reserve(files.size());
  // Each file becomes its own Zstandard entry, so each size ends its own stream.
  for (const auto& [name, content] : files)
    zstd_entries.push_back(compressed_entry(name, content, 93, zstd_compress(scratch.path(), content)));
  cases.push_back({"Zstandard", zip_bytes(zstd_entries)});

  for (const auto& c : cases) {
    fs::path target = scratch / (std::string("out-") + c.method);
    auto done = extract(c.archive, target);
    // A failed method is reported, and the others still run.
    if (!done.ok()) {
      ADD_FAILURE() << c.method << ": " << done.error();
      continue;
    }
    for (const auto& [name, content] : files)
      EXPECT_TRUE(read_file(target / name) == content) << c.method << " " << name;
  }
}

// clean_entry_path turns a stored name into path components that stay below the target.
TEST(ZipExtract, CleansEntryNames) {
  struct Case {
    std::string stored;
    std::vector<std::string> path;
  };
  // Worked cases: ".", ".." and empty components are dropped without climbing, so "a/./b/../c//d"
  // keeps b; a leading drive such as "C:" or "c:" goes, but "a:b:c" loses only "a:"; a NUL ends
  // the name; "\\\\.\\" drops its "."; and "...", being no dot component, stays.
  const Case cases[] = {
      {"../../evil.txt", {"evil.txt"}},
      {"C:\\a\\b.txt", {"a", "b.txt"}},
      {"c:relative.txt", {"relative.txt"}},
      {std::string("a\0/b.txt", 8), {"a"}},
      {"/etc/passwd", {"etc", "passwd"}},
      {"a/./b/../c//d", {"a", "b", "c", "d"}},
      {"x\\y\\z.txt", {"x", "y", "z.txt"}},
      {"\\\\server\\share\\file.txt", {"server", "share", "file.txt"}},
      {"//server/share/dir/file.txt", {"server", "share", "dir", "file.txt"}},
      {"\\\\?\\C:\\v.txt", {"?", "C:", "v.txt"}},
      {"\\\\?\\UNC\\server\\share\\u.txt", {"?", "UNC", "server", "share", "u.txt"}},
      {"\\\\.\\device\\w.txt", {"device", "w.txt"}},
      {std::string("nul\0../../y", 11), {"nul"}},
      {"..\\..\\..\\up.txt", {"up.txt"}},
      {"...", {"..."}},
      {"a:b:c", {"b:c"}},
      {"", {}},
      {"../", {}},
      {"framework/", {"framework"}},
  };
  // The stored name is printed with any failure to tell the cases apart.
  for (const auto& c : cases) EXPECT_EQ(vp_setup::clean_entry_path(c.stored), c.path) << c.stored;
}

// As the expected trees show, a first component shared by all entries is removed when there are
// several; a single entry keeps its own; "framework" and "frameworks" differ; and a first entry
// that cleans to no path makes every entry lose its first component, so c.txt, which has only one,
// writes nothing.
TEST(ZipExtract, AppliesTheTopFolderRule) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> tree;
  };
  const std::vector<std::string> engine_tree = {"framework/", "framework/VPinballX64.exe", "patch.bat", "patch/",
                                                "patch/run.txt"};
  const Case cases[] = {
      {"unwrapped",
       {stored_file("framework/VPinballX64.exe", "e"), stored_file("patch.bat", "p"),
        stored_file("patch/run.txt", "r")},
       engine_tree},
      {"wrapped in one folder",
       {folder_entry("u/"), stored_file("u/framework/VPinballX64.exe", "e"), stored_file("u/patch.bat", "p"),
        stored_file("u/patch/run.txt", "r")},
       engine_tree},
      {"only the framework folder on top",
       {stored_file("framework/VPinballX64.exe", "e"), folder_entry("framework/tables/")},
       {"VPinballX64.exe", "tables/"}},
      {"a single entry keeps its folder", {stored_file("x/a.txt", "a")}, {"x/", "x/a.txt"}},
      {"components compare whole",
       {stored_file("framework/a.txt", "a"), stored_file("frameworks/b.txt", "b")},
       {"framework/", "framework/a.txt", "frameworks/", "frameworks/b.txt"}},
      {"backslashes separate too",
       {stored_file("u\\a.txt", "a"), stored_file("u\\b\\c.txt", "c")},
       {"a.txt", "b/", "b/c.txt"}},
      {"a first entry without path drops every first component",
       {folder_entry("../"), stored_file("a/b.txt", "b"), stored_file("c.txt", "c")},
       {"b.txt"}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    auto done = extract(zip_bytes(c.entries), scratch / "af");
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    // tree() marks folders with a trailing "/".
    EXPECT_EQ(tree(scratch / "af"), c.tree) << c.name;
  }
}

TEST(ZipExtract, KeepsHostileNamesInsideTheTarget) {
  ScratchDir scratch;
  // The target lies three levels deep, so a name that climbed out of it would still land inside
  // scratch and show up in the tree.
  fs::path target = scratch / "deep/down/af";
  fs::create_directories(target);
  // Names with NULs, drives, absolute and UNC prefixes and climbing components, each expected
  // below the target.
  std::string archive = zip_bytes({
      stored_file("../../evil.txt", "evil"),
      stored_file("C:\\a\\b.txt", "drive"),
      stored_file(std::string("n\0ul/hidden.txt", 15), "nul"),
      folder_entry(std::string("d\0x/", 4)),
      stored_file(std::string("e/\0junk", 7), "e-file"),
      stored_file("/abs.txt", "absolute"),
      stored_file("..\\..\\..\\..\\up.txt", "up"),
      stored_file(std::string("nul\0../../y", 11), "cut at the NUL"),
      stored_file("\\\\server\\share\\x.txt", "unc"),
  });
  auto done = extract(archive, target);
  ASSERT_TRUE(done.ok()) << done.error();
  // An entry without data keeps libzip's reading of a NUL as a blank: its local header, which
  // alone tells them apart, is not read.
  EXPECT_EQ(tree(scratch.path()),
            (std::vector<std::string>{"deep/", "deep/down/", "deep/down/af/", "deep/down/af/a/", "deep/down/af/a/b.txt",
                                      "deep/down/af/abs.txt", "deep/down/af/d x/", "deep/down/af/e",
                                      "deep/down/af/evil.txt", "deep/down/af/n", "deep/down/af/nul",
                                      "deep/down/af/server/", "deep/down/af/server/share/",
                                      "deep/down/af/server/share/x.txt", "deep/down/af/up.txt"}));
  EXPECT_EQ(read_file(target / "evil.txt"), "evil");
  // "n\0ul/hidden.txt" is cut at the NUL and becomes the file "n", holding the entry's data.
  EXPECT_EQ(read_file(target / "n"), "nul");
  // "e/\0junk" is cut to "e/", but the entry has data, so it becomes the file "e".
  EXPECT_EQ(read_file(target / "e"), "e-file");
  EXPECT_EQ(read_file(target / "nul"), "cut at the NUL");
  EXPECT_EQ(read_file(target / "server/share/x.txt"), "unc");
}

// A name ending in "/" is a folder; one ending in "\\" is a folder only without data, as older
// Windows tools write them, and otherwise the file of that name, as a Unix tool may store it.
TEST(ZipExtract, ReadsANameEndingInABackslashByItsData) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    std::vector<std::string> tree;
    std::map<std::string, std::string> files;
  };
  const Case cases[] = {
      {"a file whose name ends in a backslash",
       {stored_file("framework/notes\\", "thirteen byte"), stored_file("patch.bat", "p")},
       {"framework/", "framework/notes", "old.txt", "patch.bat"},
       {{"framework/notes", "thirteen byte"}}},
      {"such a file over the user's file",
       {stored_file("x\\", "new x"), stored_file("patch.bat", "p")},
       {"old.txt", "patch.bat", "x"},
       {{"x", "new x"}, {"old.txt", "mine"}}},
      {"a folder written by an older Windows tool",
       {folder_entry("tables\\"), stored_file("tables\\t.vpx", "t")},
       {"old.txt", "tables/", "tables/t.vpx"},
       {{"tables/t.vpx", "t"}}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    write_file(scratch / "af/old.txt", "mine");
    write_file(scratch / "af/x", "old x");
    // Only the case whose tree ends in "x" keeps the user's file x for the entry to replace.
    if (c.tree.back() != "x") fs::remove(scratch / "af/x");
    vp_setup::ExtractOptions options;
    // With the top-folder rule on, the third case's shared "tables" would be removed.
    options.strip_top_folder = false;
    auto done = extract(zip_bytes(c.entries), scratch / "af", options);
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    EXPECT_EQ(tree(scratch / "af"), c.tree) << c.name;
    for (const auto& [name, content] : c.files) EXPECT_EQ(read_file(scratch / "af" / name), content) << c.name;
  }
}

// Each bad entry sits between a good entry and a later one: the good one must land, the later one
// must not, and the bad one must leave the old file untouched.
TEST(ZipExtract, StopsAtTheFirstBadEntry) {
  ScratchDir scratch;
  ZipEntry bad_crc = stored_file("2-bad.txt", "content");
  bad_crc.crc ^= 1;
  std::string big = mixed_content(100000, 3);
  ZipEntry bad_zstd_crc = compressed_entry("2-bad.bin", big, 93, zstd_compress(scratch.path(), big));
  // Flipping the top bit of the declared CRC-32 leaves the Zstandard data themselves sound.
  bad_zstd_crc.crc ^= 0x80000000u;
  ZipEntry cut_zstd = compressed_entry("2-cut.bin", big, 93, zstd_compress(scratch.path(), big));
  // Half of the compressed data is kept, so the decoder runs out of input.
  cut_zstd.stored.resize(cut_zstd.stored.size() / 2);
  ZipEntry garbage_deflate64 = compressed_entry("2-garbage.bin", big, 9, std::string(500, '\xff'));
  ZipEntry encrypted = stored_file("2-locked.txt", "secret");
  // Bit 0 of the general-purpose flags marks an entry as encrypted.
  encrypted.flags = 1;
  ZipEntry unknown_method = compressed_entry("2-ppmd.bin", "x", 98, "x");
  ZipEntry longer = stored_file("2-long.txt", "twelve bytes");
  // The entry declares 5 bytes but holds twelve.
  longer.size = 5;
  ZipEntry shorter = compressed_entry("2-short.bin", big + big, 93, zstd_compress(scratch.path(), big));
  // The data decode to `big` once while twice its size is declared; the CRC-32 of `big` makes the
  // size the only thing that disagrees.
  shorter.crc = crc_of(big);
  ZipEntry cut_deflate = compressed_entry("2-cut.txt", big, 8, zlib_deflate(big));
  cut_deflate.stored.resize(cut_deflate.stored.size() / 2);
  ZipEntry cut_xz = compressed_entry("2-cut.xz", big, 95, xz(big, 6, LZMA_CHECK_CRC64));
  cut_xz.stored.resize(cut_xz.stored.size() / 2);
  ZipEntry cut_lzma = compressed_entry("2-cut.lzma", big, 14, zip_lzma(big, 6));
  cut_lzma.stored.resize(cut_lzma.stored.size() / 2);
  write_file(scratch / "half-1", big.substr(0, 50000));
  write_file(scratch / "half-2", big.substr(50000));
  // Two bzip2 streams, one per half; the error expects only the first 50000 bytes to be decoded,
  // which then disagree with the declared size.
  ZipEntry two_bzip2 = compressed_entry("2-twice.bz2", big, 12,
                                        run_tool("/usr/bin/bzip2", {"-c", (scratch / "half-1").string()}) +
                                            run_tool("/usr/bin/bzip2", {"-c", (scratch / "half-2").string()}));
  ZipEntry broken_header = stored_file("2-broken.txt", "content");
  broken_header.local_signature = 0x03034b50;  // "PK\3\3"

  struct Case {
    const char* name;
    ZipEntry bad;
    const char* error_part;
  };
  const Case cases[] = {
      {"stored CRC mismatch", bad_crc, "entry 2-bad.txt: CRC-32 mismatch"},
      {"Zstandard CRC mismatch", bad_zstd_crc, "entry 2-bad.bin: CRC-32 mismatch"},
      {"Zstandard data cut short", cut_zstd, "entry 2-cut.bin: compressed data ends early"},
      {"Deflate data cut short", cut_deflate, "entry 2-cut.txt: compressed data ends early"},
      {"Deflate64 garbage", garbage_deflate64, "2-garbage.bin"},
      {"encrypted", encrypted, "encrypted"},
      {"unknown method", unknown_method, "method 98"},
      {"more data than declared", longer, "2-long.txt"},
      {"less data than declared", shorter, "2-short.bin"},
      {"XZ data cut short", cut_xz, "entry 2-cut.xz: compressed data ends early"},
      {"LZMA data cut short", cut_lzma, "entry 2-cut.lzma: compressed data ends early"},
      {"two bzip2 streams", two_bzip2, "entry 2-twice.bz2: its data decode to 50000 bytes, the directory says"},
      {"a local header without its signature", broken_header,
       "entry 2-broken.txt: its local header is damaged: no local header signature"},
  };
  for (const auto& c : cases) {
    ScratchDir out;
    // Old content at the bad entry's name shows whether a failed entry replaces it.
    write_file(out / "af" / c.bad.name, "old content");
    auto done =
        extract(zip_bytes({stored_file("1-good.txt", "one"), c.bad, stored_file("3-after.txt", "three")}), out / "af");
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_NE(done.error().find(c.error_part), std::string::npos) << c.name << ": " << done.error();
    // Only data that stop early are said to.
    if (std::string_view(c.error_part).find("ends early") == std::string_view::npos) {
      EXPECT_EQ(done.error().find("ends early"), std::string::npos) << c.name << ": " << done.error();
    }
    EXPECT_EQ(read_file(out / "af/1-good.txt"), "one") << c.name;
    EXPECT_FALSE(fs::exists(out / "af/3-after.txt")) << c.name;
    // The entry that failed never replaces what was there, and leaves nothing half written.
    EXPECT_EQ(read_file(out / "af" / c.bad.name), "old content") << c.name;
    // Exactly two names remain, so no temporary file of the failed entry was left behind.
    EXPECT_EQ(tree(out / "af"), (std::vector<std::string>{"1-good.txt", c.bad.name})) << c.name;
  }
}

// 7-Zip writes each encryption method with the password option; extraction must fail and write no
// secret.txt.
TEST(ZipExtract, RefusesEncryptedEntriesThatSevenZipWrites) {
  ScratchDir scratch;
  write_file(scratch / "source/secret.txt", mixed_content(5000, 1));
  for (const char* encryption : {"ZipCrypto", "AES256"}) {
    fs::path archive = scratch / (std::string(encryption) + ".zip");
    run_tool("/usr/bin/7zz",
             {"a", "-tzip", "-pPassword1", std::string("-mem=") + encryption, "-bd", archive.string(), "."},
             scratch / "source");
    auto done = extract(read_file(archive), scratch / encryption);
    ASSERT_FALSE(done.ok()) << encryption;
    EXPECT_FALSE(fs::exists(scratch / encryption / "secret.txt")) << encryption;
  }
}

// Each input must fail with an error that starts with "not a zip archive" exactly once, case
// aside, and must leave the target made but empty.
TEST(ZipExtract, WritesNothingForWhatIsNotAZipArchive) {
  ScratchDir scratch;
  write_tree(scratch / "source", engine_files());
  std::string archive = seven_zip(scratch / "source", "Deflate");
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"text", "this is not an archive"},
      {"cut in half", archive.substr(0, archive.size() / 2)},
      {"directory end missing", archive.substr(0, archive.size() - 10)},
      {"only a local header", archive.substr(0, 100)},
  };
  for (const auto& c : cases) {
    ScratchDir out;
    auto done = extract(c.bytes, out / "af");
    ASSERT_FALSE(done.ok()) << c.name;
    // Said once, whether or not libzip's own reason says it too.
    const std::string text = host::ascii_lower(done.error());
    EXPECT_TRUE(text.starts_with("not a zip archive")) << c.name << ": " << done.error();
    EXPECT_EQ(text.find("not a zip archive", 1), std::string::npos) << c.name << ": " << done.error();
    EXPECT_TRUE(fs::is_directory(out / "af")) << c.name;
    EXPECT_TRUE(tree(out / "af").empty()) << c.name;
  }
}

TEST(ZipExtract, ReplacesFilesItHoldsAndLeavesTheRest) {
  ScratchDir scratch;
  write_file(scratch / "af/framework/VPinballX64.exe", "old engine", 0755);
  write_file(scratch / "af/framework/tables/mine.vpx", "my table");
  auto done = extract(zip_bytes({stored_file("framework/VPinballX64.exe", "new engine", 0755),
                                 folder_entry("framework/tables/"), stored_file("patch.bat", "echo")}),
                      scratch / "af");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(scratch / "af/framework/VPinballX64.exe"), "new engine");
  EXPECT_EQ(read_file(scratch / "af/framework/tables/mine.vpx"), "my table");
}

// Unix modes from the archive apply; entries with system 0 and no Unix bits get the usual mode of
// a new file under the umask, and an entry like that replacing a program keeps the file runnable.
TEST(ZipExtract, AppliesUnixPermissionBits) {
  ScratchDir scratch;
  ZipEntry windows_made = stored_file("dos.txt", "made elsewhere");
  // System 0 in the "made by" field means no Unix mode is stored in the upper external bits.
  windows_made.system = 0;
  windows_made.external = 0x20;  // archive attribute only
  ZipEntry no_bits = stored_file("nobits.txt", "zero mode");
  no_bits.external = 0;
  ZipEntry setuid = stored_file("setuid", "s", 04755);
  // An engine update made on Windows keeps the engine a program.
  write_file(scratch / "af/VPinballX64.exe", "old engine", 0755);
  ZipEntry windows_engine = stored_file("VPinballX64.exe", "new engine");
  windows_engine.system = 0;
  windows_engine.external = 0x20;
  auto done =
      extract(zip_bytes({folder_entry("bin/", 0700), stored_file("bin/run", "#!/bin/sh\n", 0755),
                         stored_file("private.txt", "p", 0600), folder_entry("locked/", 0500),
                         stored_file("locked/inside.txt", "i", 0444), windows_made, no_bits, setuid, windows_engine}),
              scratch / "af");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_file(scratch / "af/VPinballX64.exe"), "new engine");
  EXPECT_EQ(mode_of(scratch / "af/VPinballX64.exe"), 0755u);
  EXPECT_EQ(mode_of(scratch / "af/bin"), 0700u);
  EXPECT_EQ(mode_of(scratch / "af/bin/run"), 0755u);
  EXPECT_EQ(mode_of(scratch / "af/private.txt"), 0600u);
  EXPECT_EQ(mode_of(scratch / "af/locked"), 0700u);  // the owner keeps writing access
  EXPECT_EQ(mode_of(scratch / "af/locked/inside.txt"), 0444u);
  // The set-uid bit of 04755 is dropped; the run bits stay.
  EXPECT_EQ(mode_of(scratch / "af/setuid"), 0755u);
  // umask can only be read by setting it, so it is set and then put back at once.
  mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(mode_of(scratch / "af/dos.txt"), 0666u & ~umask_now);
  EXPECT_EQ(mode_of(scratch / "af/nobits.txt"), 0666u & ~umask_now);
}

// The target's parent must exist; a missing grandparent fails and is not created.
TEST(ZipExtract, CreatesOnlyTheLastLevelOfTheTarget) {
  ScratchDir scratch;
  std::string archive = zip_bytes({stored_file("a.txt", "a")});
  ASSERT_TRUE(extract(archive, scratch / "new").ok());
  EXPECT_EQ(read_file(scratch / "new/a.txt"), "a");
  EXPECT_FALSE(extract(archive, scratch / "missing/new").ok());
  EXPECT_FALSE(fs::exists(scratch / "missing"));
}

// Each archive needs a folder where it has just written a file, or a file where it has made a
// folder, and must fail.
TEST(ZipExtract, FailsWhereTheTreeIsInTheWay) {
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
  };
  const Case cases[] = {
      {"a file where a folder is needed",
       {stored_file("first.txt", "f"), stored_file("x", "file"), stored_file("x/y.txt", "y")}},
      {"a folder where a file goes",
       {stored_file("first.txt", "f"), folder_entry("x/"), folder_entry("x/y/"), stored_file("x/y", "file")}},
      {"a file where a folder entry goes",
       {stored_file("first.txt", "f"), stored_file("x", "file"), folder_entry("x/")}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    EXPECT_FALSE(extract(zip_bytes(c.entries), scratch / "af").ok()) << c.name;
  }
}

TEST(ZipExtract, ReportsProgressAtDebugAndTraceLevel) {
  ScratchDir scratch;
  std::vector<std::pair<vp_setup::LogLevel, std::string>> records;
  vp_setup::ExtractOptions options;
  options.log = [&](vp_setup::LogLevel level, const std::string& target, const std::string& message) {
    // Every record carries kZipLogTarget as its target.
    EXPECT_EQ(target, vp_setup::kZipLogTarget);
    records.emplace_back(level, message);
  };
  ASSERT_TRUE(extract(zip_bytes({folder_entry("d/"), stored_file("d/a.txt", "a")}), scratch / "af", options).ok());
  auto has = [&](vp_setup::LogLevel level, const std::string& part) {
    return std::any_of(records.begin(), records.end(),
                       [&](const auto& r) { return r.first == level && r.second.find(part) != std::string::npos; });
  };
  // Two entries are counted; the trace names "a.txt" because the shared top folder "d" was
  // removed.
  EXPECT_TRUE(has(vp_setup::LogLevel::Debug, "extracting 2 entries"));
  EXPECT_TRUE(has(vp_setup::LogLevel::Trace, "file a.txt"));
  EXPECT_TRUE(has(vp_setup::LogLevel::Debug, "extracted 2 entries"));
}

// A bound of 250,000 bytes admits the first 200,000-byte entry, but the second would bring the
// total to 400,000, so extraction stops before writing it.
TEST(ZipExtract, HonoursAnOutputBound) {
  ScratchDir scratch;
  std::string big = mixed_content(200000, 5);
  vp_setup::ExtractOptions options;
  options.max_output_bytes = 250000;
  std::string archive = zip_bytes({compressed_entry("one.bin", big, 93, zstd_compress(scratch.path(), big)),
                                   compressed_entry("two.bin", big, 93, zstd_compress(scratch.path(), big))});
  auto done = extract(archive, scratch / "af", options);
  ASSERT_FALSE(done.ok());
  EXPECT_TRUE(fs::exists(scratch / "af/one.bin"));
  EXPECT_FALSE(fs::exists(scratch / "af/two.bin"));
}

// The end record of a directory of `count` records, `size` bytes long at `offset`.
std::string end_record(std::size_t count, std::size_t size, std::size_t offset) {
  // The end-of-central-directory signature and two zero disk numbers; with the fields below, the
  // record is 22 bytes without a comment.
  std::string out("PK\x05\x06\0\0\0\0", 8);
  // Writes `value` little-endian in `bytes` bytes.
  auto put = [&](std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(count, 2);
  put(count, 2);
  put(size, 4);
  put(offset, 4);
  put(0, 2);
  return out;
}

// The local entries of `entries` followed by one directory for each of `directories`, each
// with its end record and holding the records of the entries it lists, in its order.
std::string with_directories(const std::vector<ZipEntry>& entries,
                             const std::vector<std::vector<std::size_t>>& directories) {
  // Takes zip_bytes' output apart: its end record lies in the last 22 bytes, with the directory
  // offset at byte 16, and each central record is 46 bytes plus the name, extra and comment
  // lengths at bytes 28, 30 and 32.
  std::string archive = zip_bytes(entries);
  auto read = [&](std::size_t at, int bytes) {
    std::size_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(archive[at + i]);
    return value;
  };
  const std::size_t end = archive.size() - 22;
  std::vector<std::string> records;
  for (std::size_t at = read(end + 16, 4); at < end;) {
    std::size_t size = 46 + read(at + 28, 2) + read(at + 30, 2) + read(at + 32, 2);
    records.push_back(archive.substr(at, size));
    at += size;
  }
  // Only the local entries are kept; every directory is then written anew.
  std::string out = archive.substr(0, read(end + 16, 4));
  for (const auto& picked : directories) {
    std::string directory;
    for (std::size_t index : picked) directory += records[index];
    std::size_t offset = out.size();
    // Each end record points at the directory just before it, so the archive ends with several
    // complete directories.
    out += directory + end_record(picked.size(), directory.size(), offset);
  }
  return out;
}

// The Info-ZIP Unicode path field: the UTF-8 name for a stored name in another code page.
std::string unicode_path_field(const std::string& stored_name, const std::string& utf8_name) {
  // The field's header ID in little-endian order, then a data size counting one version byte, four
  // CRC bytes and the name.
  std::string field = "\x75\x70";
  std::size_t size = 5 + utf8_name.size();
  field += static_cast<char>(size & 0xff);
  field += static_cast<char>(size >> 8);
  field += '\x01';
  // The CRC-32 of the stored name ties the field to it, so a reader can tell that the field
  // belongs to this name.
  std::uint32_t crc = crc_of(stored_name);
  for (int i = 0; i < 4; ++i) field += static_cast<char>((crc >> (8 * i)) & 0xff);
  return field + utf8_name;
}

// The files and folders that `files` make, as tree() lists them.
std::vector<std::string> tree_of(const std::map<std::string, std::string>& files) {
  std::set<std::string> found;
  for (const auto& [name, content] : files) {
    found.insert(name);
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
      found.insert(name.substr(0, slash + 1));
  }
  return {found.begin(), found.end()};
}

// Archives as zip tools write them, read the way libzip and unzip read them: names in every
// encoding tools use, the directory libzip chose, and the largest count without ZIP64.
TEST(ZipExtract, ReadsArchivesAsLibzipReadsThem) {
  struct Case {
    const char* name;
    std::function<std::string(const fs::path& scratch)> archive;
    const char* error_part;                    // nullptr: the extraction succeeds
    std::map<std::string, std::string> files;  // all that the target holds afterwards
  };
  const std::string muller = "M\xC3\xBCller.txt";  // Müller.txt
  const std::string test_unicode =
      "framework/T\xC3\xABst \xC3\x9Cn\xC3\xAF"
      "code.txt";  // Tëst Ünïcode.txt
  const std::string gruesse =
      "Gr\xC3\xBC\xC3\x9F"
      "e/inner.txt";                                        // Grüße/inner.txt
  const std::string cafe = "Caf\xC3\xA9 \xE2\x82\xAC.txt";  // Café €.txt
  const std::string box =
      "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x97 \xCE\xB1\xC3\x9F\xC2\xA0.txt";  // ╔═╗ αß, no-break space
  std::string bomb_content(1u << 20, '\0');
  const Case cases[] = {
      {"Info-ZIP zip: UTF-8 names without the flag",
       [&](const fs::path& scratch) {
         write_file(scratch / "source" / test_unicode, "unicode");
         write_file(scratch / "source/patch.bat", "echo");
         write_file(scratch / "source/\xC3\xA9.txt", "e acute");
         run_tool("/usr/bin/zip", {"-q", "-r", (scratch / "info-zip.zip").string(), "."}, scratch / "source");
         return read_file(scratch / "info-zip.zip");
       },
       nullptr,
       {{test_unicode, "unicode"}, {"patch.bat", "echo"}, {"\xC3\xA9.txt", "e acute"}}},
      {"the Unicode path field over a code page name",
       [&](const fs::path&) {
         // A code-page byte sits in the stored name, and the field gives the UTF-8 name to use
         // instead.
         ZipEntry entry = stored_file("Caf\x82 ?.txt", "field");
         entry.extra = unicode_path_field(entry.name, cafe);
         return zip_bytes({entry, stored_file("other.txt", "o")});
       },
       nullptr,
       {{cafe, "field"}, {"other.txt", "o"}}},
      {"CP437 without the flag",
       [&](const fs::path&) {
         // Names that are not valid UTF-8 and lack the flag are read as CP437, giving `muller` and
         // `box`.
         return zip_bytes({stored_file("M\x81ller.txt", "cp437"), stored_file("\xC9\xCD\xBB \xE0\xE1\xFF.txt", "box")});
       },
       nullptr,
       {{muller, "cp437"}, {box, "box"}}},
      {"UTF-8 with the flag",
       [&](const fs::path&) {
         ZipEntry flagged = stored_file(gruesse, "flagged");
         // Bit 11 of the general-purpose flags declares the name to be UTF-8.
         flagged.flags = 0x800;
         ZipEntry plain = stored_file("plain.txt", "plain");
         plain.flags = 0x800;
         return zip_bytes({flagged, plain});
       },
       nullptr,
       {{gruesse, "flagged"}, {"plain.txt", "plain"}}},
      {"a second directory naming one entry a hundred times",
       [&](const fs::path&) {
         // Harmless entries first, then a large one; the directory libzip picks names the
         // large one a hundred times, the one behind it the harmless ones under the same name.
         std::vector<ZipEntry> entries = {stored_file("patch.bat", "echo")};
         // Entry 0 is patch.bat, entries 1 to 100 are harmless "bomb.bin"s and entry 101 is the
         // deflated mebibyte; `bomb` lists patch.bat and then entry 101 a hundred times.
         std::vector<std::size_t> harmless = {0}, bomb(101, 101);
         bomb[0] = 0;
         for (std::size_t i = 1; i <= 100; ++i) {
           entries.push_back(stored_file("bomb.bin", "harmless " + std::to_string(i)));
           harmless.push_back(i);
         }
         entries.push_back(compressed_entry("bomb.bin", bomb_content, 8, zlib_deflate(bomb_content)));
         return with_directories(entries, {bomb, harmless});
       },
       "refused: entries bomb.bin and bomb.bin share their data in the archive",
       {}},
      {"data in another order than the directory",
       [&](const fs::path&) {
         // The directory lists b.txt before a.txt, the reverse of their data; both must land.
         return with_directories({stored_file("a.txt", "first in the data"), stored_file("b.txt", "second")}, {{1, 0}});
       },
       nullptr,
       {{"a.txt", "first in the data"}, {"b.txt", "second"}}},
      {"older Windows tools: backslashes, folder entries included",
       [&](const fs::path&) {
         ZipEntry folder = stored_file("tables\\", "");
         folder.system = 0;
         // With system 0, a name ending in a backslash and no data, this entry is a folder.
         folder.external = 0x10;  // the MS-DOS folder attribute
         return zip_bytes({folder, stored_file("tables\\t.vpx", "table"), stored_file("patch.bat", "echo")});
       },
       nullptr,
       {{"tables/t.vpx", "table"}, {"patch.bat", "echo"}}},
      {"65,535 entries without ZIP64",
       [&](const fs::path&) {
         // 65,534 folder entries and one file make 65,535, the most the 16-bit counts of the end
         // record hold; the shared "d" is removed, which leaves last.txt.
         std::vector<ZipEntry> entries(65534, folder_entry("d/"));
         entries.push_back(stored_file("d/last.txt", "the last"));
         return zip_bytes(entries);
       },
       nullptr,
       {{"last.txt", "the last"}}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    auto done = extract(c.archive(scratch.path()), scratch / "af");
    expect_outcome(done, c.error_part, c.name);
    EXPECT_EQ(tree(scratch / "af"), tree_of(c.files)) << c.name;
    for (const auto& [name, content] : c.files) EXPECT_EQ(read_file(scratch / "af" / name), content) << c.name;
  }
}

// Every byte of CP437's upper half decodes as the C library's own converter decodes it.
TEST(ZipExtract, DecodesCp437AsTheCLibraryDoes) {
  std::vector<ZipEntry> entries;
  std::vector<std::string> expected;
  iconv_t converter = ::iconv_open("UTF-8", "CP437");
  ASSERT_NE(converter, reinterpret_cast<iconv_t>(-1));  // NOLINT(performance-no-int-to-ptr): iconv_open's failure value
  // Four names of 32 bytes each cover 0x80 to 0xff.
  for (int first = 0x80; first < 0x100; first += 32) {
    std::string name;
    for (int c = first; c < first + 32; ++c) name += static_cast<char>(c);
    // Four output bytes per input byte are enough for any UTF-8 sequence iconv writes.
    std::string utf8(name.size() * 4, '\0');
    char* in = name.data();
    char* out = utf8.data();
    std::size_t in_left = name.size(), out_left = utf8.size();
    ASSERT_NE(::iconv(converter, &in, &in_left, &out, &out_left), static_cast<std::size_t>(-1));
    // out_left is the unused space, so subtracting it leaves exactly the converted bytes.
    utf8.resize(utf8.size() - out_left);
    entries.push_back(stored_file(name, "x"));
    expected.push_back(utf8);
  }
  ::iconv_close(converter);
  // Sorted as tree() sorts.
  std::sort(expected.begin(), expected.end());
  ScratchDir scratch;
  auto done = extract(zip_bytes(entries), scratch / "af");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(tree(scratch / "af"), expected);
}

// Sets the process's umask while it lives.
class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor restores; copying is deleted so that
  // restoring happens only once.
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(saved_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t saved_;
};

// Whatever the archive says, the umask applies and nothing becomes writable by everyone,
// set-id or sticky; the run bit stays. A folder that was there before keeps its mode; one made
// on the way to a file gets the mode of its own later entry. A file without a mode that takes
// the place of a link takes the usual mode of a new file, not the link's own 0777.
TEST(ZipExtract, BoundsModesFromTheArchive) {
  struct Case {
    mode_t umask;
    std::map<std::string, mode_t> modes;
  };
  // Worked modes: 0777 under umask 0 becomes 0775 and under 027 0750, since others never get write
  // access; 06755 loses its set-id bits; 01777 loses its sticky bit; a mode-less file gets 0666
  // less the umask and others' write, 0664 or 0640.
  const Case cases[] = {
      {0,
       {{"open", 0775},
        {"setid", 0755},
        {"plain", 0664},
        {"dir", 0775},
        {"sticky", 0775},
        {"kept", 0751},
        {"a", 0750},
        {"linked", 0664}}},
      {027,
       {{"open", 0750},
        {"setid", 0750},
        {"plain", 0640},
        {"dir", 0750},
        {"sticky", 0750},
        {"kept", 0751},
        {"a", 0750},
        {"linked", 0640}}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    fs::create_directories(scratch / "af/kept");
    // A folder that exists before extraction with 0751 must keep it despite its 0700 entry.
    fs::permissions(scratch / "af/kept", static_cast<fs::perms>(0751));
    write_file(scratch / "elsewhere.txt", "theirs", 0644);
    // af/linked is a link to a file outside af; the mode-less entry of that name must replace it
    // with an ordinary file.
    fs::create_symlink(scratch / "elsewhere.txt", scratch / "af/linked");
    ZipEntry plain = stored_file("plain", "no mode of its own");
    plain.external = 0;
    ZipEntry linked = stored_file("linked", "no mode either");
    linked.external = 0;
    std::string archive =
        zip_bytes({stored_file("open", "o", 0777), stored_file("setid", "s", 06755), plain, folder_entry("dir/", 0777),
                   folder_entry("sticky/", 01777), folder_entry("kept/", 0700), stored_file("top.txt", "t"),
                   stored_file("a/b/f.txt", "f"), folder_entry("a/", 0750), linked});
    // Set only after the archive is built, and restored when the iteration ends.
    ScopedUmask mask(c.umask);
    auto done = extract(archive, scratch / "af");
    ASSERT_TRUE(done.ok()) << done.error();
    for (const auto& [name, mode] : c.modes)
      EXPECT_EQ(mode_of(scratch / "af" / name), mode) << name << " under umask 0" << std::oct << c.umask;
  }
}

// Builds the header ZIP puts before LZMA data, ending in the four-byte little-endian dictionary
// size.
std::string lzma_header(std::uint32_t dictionary) {
  std::string header("\x10\x02\x05\x00\x5d", 5);  // version, properties size 5, lc=3 lp=0 pb=2
  for (int i = 0; i < 4; ++i) header += static_cast<char>((dictionary >> (8 * i)) & 0xff);
  return header;
}

// An XZ stream whose block header asks for a dictionary of nearly 4 GiB.
std::string xz_with_huge_dictionary(const std::string& content) {
  // Preset 0 keeps the real dictionary small, so only the edited request is large.
  std::string out = xz(content, 0, LZMA_CHECK_CRC32);
  // The XZ stream header is 12 bytes, and the block header follows it.
  constexpr std::size_t kBlock = 12;  // after the stream header
  // The first byte of the block header gives its size in units of four, less one.
  std::size_t header_size = (static_cast<std::uint8_t>(out[kBlock]) + 1) * 4;
  // The LZMA2 filter flags: filter ID 0x21 with one byte of properties, which is the dictionary
  // code.
  std::size_t filter = out.find(std::string("\x21\x01", 2), kBlock);
  EXPECT_LT(filter, kBlock + header_size);
  out[filter + 2] = 40;  // the largest LZMA2 dictionary code: 4 GiB - 1
  // The block header's CRC-32 is recomputed over all but its last four bytes, so the header stays
  // valid and only the dictionary is hostile.
  std::uint32_t crc = lzma_crc32(reinterpret_cast<const std::uint8_t*>(out.data()) + kBlock, header_size - 4, 0);
  for (int i = 0; i < 4; ++i) out[kBlock + header_size - 4 + i] = static_cast<char>((crc >> (8 * i)) & 0xff);
  return out;
}

// A Zstandard frame of one raw block that asks for a 2 GiB window.
std::string zstd_with_huge_window(const std::string& content) {
  // The Zstandard frame magic number, little-endian.
  std::string frame("\x28\xb5\x2f\xfd", 4);
  frame += '\x00';                                                            // no content size, not single segment
  frame += static_cast<char>((31 - 10) << 3);                                 // window log 31
  // A three-byte block header: the size shifted left by three, block type 0 (raw) and the
  // last-block bit.
  std::uint32_t block = static_cast<std::uint32_t>(content.size() << 3) | 1;  // last, raw
  for (int i = 0; i < 3; ++i) frame += static_cast<char>((block >> (8 * i)) & 0xff);
  return frame + content;
}

// Archives made to write outside the target, to set modes elsewhere, to exhaust memory or
// to fill the disk. Each fails with its own text and leaves nothing outside the target.
TEST(ZipExtract, RefusesHostileArchives) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& af, const fs::path& outside)> prepare;
    std::function<std::vector<ZipEntry>(const fs::path& outside)> entries;
    std::optional<std::uint64_t> max_output_bytes;     // nullopt: the default
    const char* error_part;                            // nullptr: the extraction succeeds
    std::vector<std::string> af_tree;                  // what the target holds afterwards
    std::map<std::string, std::string> af_files = {};  // regular files among them, with their content
  };
  auto nothing = [](const fs::path&, const fs::path&) {};
  std::string content = mixed_content(5000, 21);
  const std::optional<std::uint64_t> limit;
  // Each case prepares af and outside, builds its entries, and states the error and exactly what
  // af holds afterwards.
  const Case cases[] = {
      {"a link where a file goes is replaced, not followed",
       [](const fs::path& af, const fs::path& outside) {
         write_file(outside / "victim.txt", "untouched");
         fs::create_symlink(outside / "victim.txt", af / "victim.txt");
       },
       [](const fs::path&) {
         return std::vector{stored_file("first.txt", "1"), stored_file("victim.txt", "from the archive")};
       },
       limit,
       nullptr,
       {"first.txt", "victim.txt"},
       {{"victim.txt", "from the archive"}}},
      {"an LZMA dictionary of 4 GiB with 1.5 GiB declared",
       nothing,
       [](const fs::path&) {
         ZipEntry bomb = compressed_entry("bomb.bin", "", 14, lzma_header(0xffffffff) + std::string(2000, '\0'));
         // The reported dictionary, 1536 MiB, is the declared size and not the header's 4 GiB.
         bomb.size = 1536ull << 20;
         return std::vector{bomb};
       },
       limit,
       "entry bomb.bin: the LZMA dictionary of 1536 MiB is larger than the allowed 128 MiB",
       {}},
      {"an XZ dictionary of 4 GiB",
       nothing,
       [&](const fs::path&) {
         return std::vector{compressed_entry("bomb.xz", content, 95, xz_with_huge_dictionary(content))};
       },
       limit,
       "entry bomb.xz: the XZ stream needs more than the allowed 136 MiB of memory",
       {}},
      {"a Zstandard window of 2 GiB",
       nothing,
       [&](const fs::path&) {
         return std::vector{compressed_entry("bomb.zst", content, 93, zstd_with_huge_window(content))};
       },
       limit,
       "entry bomb.zst: the Zstandard window is larger than the allowed 128 MiB",
       {}},
      {"two directory entries at one local entry",
       nothing,
       [&](const fs::path&) {
         ZipEntry again = stored_file("again.txt", content);
         // points_at 0 makes the second directory record use the first entry's local header.
         again.points_at = 0;
         return std::vector{stored_file("once.txt", content), again};
       },
       limit,
       "refused: entries once.txt and again.txt share their data in the archive",
       {}},
      {"an entry inside another's data",
       nothing,
       [&](const fs::path&) {
         std::string inner = zip_bytes({stored_file("inner.txt", content)});
         // A local header is 30 bytes, and "outer.txt" adds 9, so outer's data begin at offset 39
         // with a complete local entry for inner.txt, where `nested` points.
         ZipEntry outer = stored_file("outer.txt", inner.substr(0, 30 + 9 + content.size()));
         ZipEntry nested = stored_file("inner.txt", content);
         nested.points_at = 30 + 9;  // just after outer.txt's local header and name
         return std::vector{outer, nested};
       },
       limit,
       "share their data",
       {}},
      {"exactly at the output limit",
       nothing,
       [&](const fs::path&) {
         return std::vector{stored_file("one.txt", content), stored_file("two.txt", content)};
       },
       2 * content.size(),
       nullptr,
       {"one.txt", "two.txt"},
       {{"one.txt", content}, {"two.txt", content}}},
      {"one byte past the output limit",
       nothing,
       [&](const fs::path&) {
         return std::vector{stored_file("one.txt", content), stored_file("two.txt", content)};
       },
       2 * content.size() - 1,
       "entry two.txt: its 5000 bytes pass the output limit of 9999 bytes",
       {"one.txt"},
       {{"one.txt", content}}},
      {"a declared size past the default output limit",
       nothing,
       [](const fs::path&) {
         ZipEntry huge = compressed_entry("huge.bin", "", 93, std::string(100, '\0'));
         // 5 GiB cannot be held in 32-bit size fields, hence ZIP64; the default limit in the error
         // is 4 GiB.
         huge.size = 5ull << 30;
         huge.zip64 = true;
         return std::vector{stored_file("first.txt", "1"), huge};
       },
       limit,
       "entry huge.bin: its 5368709120 bytes pass the output limit of 4294967296 bytes",
       {"first.txt"}},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    fs::path af = scratch / "af", outside = scratch / "outside";
    fs::create_directories(af);
    fs::create_directories(outside);
    // A known mode on outside shows whether any entry changed it.
    fs::permissions(outside, static_cast<fs::perms>(0755));
    c.prepare(af, outside);
    auto before = tree(outside);
    vp_setup::ExtractOptions options;
    if (c.max_output_bytes) options.max_output_bytes = *c.max_output_bytes;
    auto done = extract(zip_bytes(c.entries(outside)), af, options);
    expect_outcome(done, c.error_part, c.name);
    EXPECT_EQ(tree(af), c.af_tree) << c.name;
    for (const auto& [name, held] : c.af_files) {
      // symlink_status checks the name itself, so a link left in place fails even if its target
      // holds the right text.
      EXPECT_EQ(fs::symlink_status(af / name).type(), fs::file_type::regular) << c.name << " " << name;
      EXPECT_EQ(read_file(af / name), held) << c.name << " " << name;
    }
    EXPECT_EQ(tree(outside), before) << c.name;
    EXPECT_EQ(mode_of(outside), 0755u) << c.name;
    if (fs::exists(outside / "victim.txt")) {
      EXPECT_EQ(read_file(outside / "victim.txt"), "untouched") << c.name;
    }
  }
}

std::string repeated(const std::string& part, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += part;
  return out;
}

// The resident memory of this process in KiB, now (VmRSS) or at its peak (VmHWM).
long resident_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

struct ChildOutcome {
  std::string error;  // empty: the extraction succeeded
  long peak_growth_kib = 0;
};

// Extracts `archive` in a child process, whose peak resident memory counts from just before.
ChildOutcome extract_in_child(const std::string& archive, const fs::path& target) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return {"no pipe"};
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // Writing 5 to clear_refs resets the peak resident size of the process.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
    long before = resident_kib("VmRSS:");
    auto done = extract(archive, target);
    // An empty second line means the extraction succeeded.
    std::string report = std::to_string(resident_kib("VmHWM:") - before) + "\n" + (done ? "" : done.error());
    (void)!::write(pipe_ends[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) report.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  auto line_end = report.find('\n');
  // No newline means the child died before it reported.
  if (line_end == std::string::npos) return {"the child reported nothing"};
  return {report.substr(line_end + 1), std::stol(report.substr(0, line_end))};
}

// Deep entry names: a path up to the longest the OS takes lands, a longer one is refused, and
// either costs memory by its folders, not by the square of its depth: no more than names as
// long with few folders, give or take a few MiB.
TEST(ZipExtract, DeepPathsCostMemoryByTheirFolders) {
  ScratchDir scratch;
  const fs::path target = scratch / "af";
  // "a/" repeated, then a file name that makes the output path `extra` bytes longer than the longest.
  auto deepest = [&](std::size_t extra) {
    // `left` is what remains for the name so that target, "/" and name exceed the longest path by
    // `extra`; for example, with a 40-byte target and a 4096-byte bound, left is 4055, folders
    // 2022, and 11 x's end it.
    std::size_t left = host::platform::kMaxPathBytes - target.native().size() - 1 + extra;
    std::size_t folders = (left - 10) / 2;
    return repeated("a/", folders) + std::string(left - 2 * folders, 'x');
  };
  // The same with "\u00e9/" (three bytes, two characters) in place of "a/".
  auto deepest_wide = [&](std::size_t extra) {
    std::size_t left = host::platform::kMaxPathBytes - target.native().size() - 1 + extra;
    std::size_t folders = (left - 10) / 3;
    return repeated("\u00e9/", folders) + std::string(left - 3 * folders, 'x');
  };
  // Eight names of about 4,000 bytes, each in a folder of its own: deep, or 40 levels.
  auto eight = [](const std::string& folders) {
    std::vector<ZipEntry> entries;
    entries.reserve(8);
    // Each name gets its own first folder, so the eight names share no folders.
    for (int i = 0; i < 8; ++i) entries.push_back(stored_file(std::to_string(i) + "/" + folders + "f", "f"));
    return entries;
  };
  // The baseline: eight names of forty 100-byte folders each, about 4,000 bytes with few folders.
  const auto shallow = extract_in_child(zip_bytes(eight(repeated(std::string(99, 'a') + "/", 40))), target);
  ASSERT_EQ(shallow.error, "");
  struct Case {
    const char* name;
    std::vector<ZipEntry> entries;
    const char* error_part;  // nullptr: succeeds
  };
  const Case cases[] = {
      {"a path of the longest length", {stored_file(deepest(0), "deep")}, nullptr},
      {"a path one byte longer", {stored_file(deepest(1), "deep")}, "refused: the path a/a/a/"},
      {"one folder 32,767 levels deep", {folder_entry("p/" + repeated("a/", 32766))}, "refused: the path p/a/a/"},
      {"eight folders 1,991 levels deep", eight(repeated("a/", 1990)), nullptr},
      {"a path of two-byte characters one byte longer",
       {stored_file(deepest_wide(1), "deep")},
       "refused: the path \u00e9/\u00e9/"},
  };
  for (const auto& c : cases) {
    fs::remove_all(target);
    auto outcome = extract_in_child(zip_bytes(c.entries), target);
    if (c.error_part == nullptr) {
      EXPECT_EQ(outcome.error, "") << c.name;
    } else {
      EXPECT_NE(outcome.error.find(c.error_part), std::string::npos) << c.name << ": " << outcome.error;
      // A refused path leaves nothing in the target.
      EXPECT_TRUE(fs::is_empty(target)) << c.name;
    }
    // 16 MiB of slack over the baseline peak.
    EXPECT_LT(outcome.peak_growth_kib, shallow.peak_growth_kib + 16 * 1024)
        << c.name << ": the peak grew by " << outcome.peak_growth_kib << " KiB, with few folders by "
        << shallow.peak_growth_kib;
  }
  fs::remove_all(target);
  // Extracted in this process too, so the longest path can be read back.
  ASSERT_TRUE(extract(zip_bytes({stored_file(deepest(0), "deep")}), target).ok());
  EXPECT_EQ(read_file(target / deepest(0)), "deep");
}

// Folders the user moved elsewhere and linked back (the framework, its tables) are written
// through, as unzip does; the links stay links and their targets keep their modes. A link that
// appears or changes while the extraction runs was not the user's: nothing goes through it.
TEST(ZipExtract, WritesThroughFoldersLinkedBeforeTheExtraction) {
  struct Case {
    const char* name;
    // Each link is made before extraction, with its target set to 0755 so a changed mode would
    // show.
    std::vector<std::string> links;  // below the target, each to its own folder elsewhere
    std::function<void(const fs::path& af, const fs::path& elsewhere)> meanwhile;
    const char* error_part;                              // nullptr: succeeds
    std::map<std::string, std::string> elsewhere_files;  // below the link targets afterwards
    // The progress record that `meanwhile` runs at: the walk for the entry is behind it, and
    // for a file nothing is made yet.
    const char* when = "folder framework";
    std::vector<ZipEntry> entries = {};  // empty: the whole update below
  };
  const std::vector<ZipEntry> update = {
      folder_entry("framework/", 0700),
      stored_file("framework/VPinballX64.exe", "new engine", 0755),
      folder_entry("framework/tables/", 0700),
      stored_file("framework/tables/new.vpx", "new table"),
      stored_file("framework/VPinMame/roms/rom.zip", "rom"),
      stored_file("patch.bat", "echo"),
  };
  // Replaces the framework link with one to another folder while extraction runs.
  auto relink = [](const fs::path& af, const fs::path& elsewhere) {
    fs::remove(af / "framework");
    fs::create_directories(elsewhere / "other");
    fs::create_directory_symlink(elsewhere / "other", af / "framework");
  };
  const Case cases[] = {
      {"the framework folder",
       {"framework"},
       nullptr,
       nullptr,
       {{"framework/VPinballX64.exe", "new engine"},
        {"framework/tables/new.vpx", "new table"},
        {"framework/tables/mine.vpx", "my table"},
        {"framework/VPinMame/roms/rom.zip", "rom"}}},
      {"a linked folder named by a folder entry only",
       {"framework/tables"},
       nullptr,
       nullptr,
       {{"framework/tables/mine.vpx", "my table"}},
       "folder framework",
       {folder_entry("framework/", 0700), folder_entry("framework/tables/", 0700), stored_file("patch.bat", "echo")}},
      {"the tables and VPinMame folders inside the framework",
       {"framework/tables", "framework/VPinMame"},
       nullptr,
       nullptr,
       {{"framework/tables/new.vpx", "new table"},
        {"framework/tables/mine.vpx", "my table"},
        {"framework/VPinMame/roms/rom.zip", "rom"}}},
      {"a link made while the extraction runs",
       {},
       [](const fs::path& af, const fs::path& elsewhere) {
         fs::create_directories(elsewhere / "framework");
         fs::create_directory_symlink(elsewhere / "framework", af / "framework");
       },
       "framework is a symbolic link; nothing is extracted through it",
       {}},
      {"a link replaced while the extraction runs",
       {"framework"},
       relink,
       "framework is a symbolic link; nothing is extracted through it",
       {{"framework/tables/mine.vpx", "my table"}}},
      {"the folder a link leads to renamed and a new one made at its path",
       {"framework"},
       [](const fs::path&, const fs::path& elsewhere) {
         fs::rename(elsewhere / "framework", elsewhere / "moved");
         fs::create_directory(elsewhere / "framework");
         fs::permissions(elsewhere / "framework", static_cast<fs::perms>(0755));
       },
       "framework is a symbolic link; nothing is extracted through it",
       {{"moved/tables/mine.vpx", "my table"}}},
      {"a folder swapped for a link as a file in it is written",
       {},
       [](const fs::path& af, const fs::path& elsewhere) {
         fs::create_directories(elsewhere / "decoy");
         fs::create_directory_symlink(elsewhere / "decoy", af / "decoy");
         // Atomically swaps the real framework folder with the decoy link, just before
         // VPinballX64.exe is opened; the extractor must then refuse, and decoy stays empty.
         ASSERT_EQ(::renameat2(AT_FDCWD, (af / "framework").c_str(), AT_FDCWD, (af / "decoy").c_str(), RENAME_EXCHANGE),
                   0);
       },
       "framework is a symbolic link; nothing is extracted through it",
       {},
       "file framework/VPinballX64.exe"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    fs::path af = scratch / "af", elsewhere = scratch / "other-disk";
    fs::create_directories(af);
    for (const auto& link : c.links) {
      fs::create_directories(elsewhere / link);
      fs::permissions(elsewhere / link, static_cast<fs::perms>(0755));
      // For "framework/tables", a real af/framework is made to hold the link.
      fs::create_directories((af / link).parent_path());
      fs::create_directory_symlink(elsewhere / link, af / link);
    }
    // Written through the links, so the file lands in `elsewhere`.
    if (!c.links.empty()) write_file(af / "framework/tables/mine.vpx", "my table");
    vp_setup::ExtractOptions options;
    bool ran = false;
    // The progress record of the second entry comes before anything is opened for it.
    std::vector<ZipEntry> entries = c.entries.empty() ? update : c.entries;
    entries.insert(entries.begin(), stored_file("first.txt", "1"));
    options.log = [&](vp_setup::LogLevel, const std::string&, const std::string& message) {
      // Runs the hook once, at the first record starting with `when`.
      if (c.meanwhile && !ran && message.starts_with(c.when)) {
        ran = true;
        c.meanwhile(af, elsewhere);
      }
    };
    auto done = extract(zip_bytes(entries), af, options);
    expect_outcome(done, c.error_part, c.name);
    if (c.error_part == nullptr) {
      EXPECT_EQ(read_file(af / "patch.bat"), "echo") << c.name;
    }
    for (const auto& link : c.links) {
      // Links stay links, and their targets keep 0755 despite the archive's 0700 folder entries.
      EXPECT_TRUE(fs::is_symlink(af / link)) << c.name << " " << link;
      EXPECT_EQ(mode_of(elsewhere / link), 0755u) << c.name << " " << link;
    }
    std::map<std::string, std::string> found;
    // Every regular file below the link targets, which must match the expected set exactly.
    if (fs::exists(elsewhere))
      for (const auto& entry : fs::recursive_directory_iterator(elsewhere))
        if (entry.is_regular_file())
          found[entry.path().lexically_relative(elsewhere).string()] = read_file(entry.path());
    EXPECT_EQ(found, c.elsewhere_files) << c.name;
  }
}

}  // namespace
