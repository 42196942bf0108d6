// Where the reader places each entry, against what unzip's own reader (zipinfo) says of the
// same archive: the two must agree, or the shared-data check judges other bytes than those
// that are extracted.
#include "host/platform/zip_reader.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "tests/native/support/machine_tools.hh"
#include "tests/native/support/scratch_files.hh"

namespace {

namespace fs = std::filesystem;
using host::platform::ZipReader;
using host::testing::mixed_content;
using host::testing::read_file;
using host::testing::run_tool;
using host::testing::ScratchDir;
using host::testing::write_file;

struct Listing {
  std::vector<std::uint64_t> local_offsets;     // in the directory's order
  std::vector<std::uint64_t> compressed_sizes;  // in the same order
  std::uint64_t directory_offset = 0;
};

// The local header offsets, compressed sizes and the directory's offset as `zipinfo -v`
// reports them.
Listing zipinfo(const fs::path& archive) {
  std::string text = run_tool("/usr/bin/zipinfo", {"-v", archive.string()});
  Listing listing;
  std::smatch match;
  std::regex local(R"(offset of local header from start of archive:\s+(\d+))");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), local); it != std::sregex_iterator(); ++it)
    listing.local_offsets.push_back(std::stoull((*it)[1]));
  std::regex compressed(R"(\n\s+compressed size:\s+(\d+) bytes)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), compressed); it != std::sregex_iterator(); ++it)
    listing.compressed_sizes.push_back(std::stoull((*it)[1]));
  std::uint64_t end = 0, size = 0;
  if (std::regex_search(text, match, std::regex(R"(Actual end-cent-dir record offset:\s+(\d+))")))
    end = std::stoull(match[1]);
  if (std::regex_search(text, match, std::regex(R"(The central directory is (\d+) )"))) size = std::stoull(match[1]);
  listing.directory_offset = end - size;
  return listing;
}

// Info-ZIP zip writes stored and Deflate entries, folders, empty files and extra fields; the
// entries lie one after the other, so each one's data ends where the next entry begins.
TEST(ZipReader, PlacesEntriesWhereZipinfoDoes) {
  ScratchDir scratch;
  write_file(scratch / "source/framework/VPinballX64.exe", mixed_content(70000, 4), 0755);
  write_file(scratch / "source/framework/tables/empty.vpx", "");
  write_file(scratch / "source/framework/random.bin", mixed_content(3000, 5));
  write_file(scratch / "source/patch.bat", "echo patched\n");
  fs::path archive = scratch / "made.zip";
  run_tool("/usr/bin/zip", {"-q", "-r", "-n", ".bin", archive.string(), "."}, scratch / "source");
  Listing listing = zipinfo(archive);
  ASSERT_GE(listing.local_offsets.size(), 6u);

  std::string bytes = read_file(archive);
  auto reader = ZipReader::open(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(reader.ok()) << reader.error();
  ASSERT_EQ(reader->count(), listing.local_offsets.size());
  std::vector<std::uint64_t> ends = listing.local_offsets;
  std::sort(ends.begin(), ends.end());
  ends.push_back(listing.directory_offset);
  ASSERT_EQ(listing.compressed_sizes.size(), listing.local_offsets.size());
  for (std::uint64_t index = 0; index < listing.local_offsets.size(); ++index) {
    auto span = reader->span(index);
    ASSERT_TRUE(span.ok()) << index << ": " << span.error();
    std::uint64_t next = *std::upper_bound(ends.begin(), ends.end(), listing.local_offsets[index]);
    std::uint64_t size = listing.compressed_sizes[index];
    EXPECT_EQ(span->begin, size > 0 ? next - size : 0) << reader->name(index).value();
    EXPECT_EQ(span->end, size > 0 ? next : 0) << reader->name(index).value();
  }
}

}  // namespace
