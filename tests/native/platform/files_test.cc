// Whole-file reads: every byte arrives whatever the size, on both sides of the size from which
// the buffer comes from large pages.
#include "host/platform/files.hh"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/native/support/scratch_files.hh"

namespace {

using host::platform::FileBytes;
using host::platform::read_regular_file;
using host::testing::ScratchDir;
using host::testing::write_file;

constexpr std::size_t kLarge = host::platform::UninitializedAllocator<std::uint8_t>::kLargeBytes;

// Bytes that differ from one place to the next, so a lost or repeated page shows.
std::string patterned(std::size_t size) {
  std::string content(size, '\0');
  std::uint32_t state = 12345;
  for (auto& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return content;
}

TEST(PlatformFiles, ReadsEveryByteOfFilesSmallAndLarge) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kLarge - 1, kLarge, 3 * kLarge + 4097}) {
    ScratchDir scratch;
    const std::string content = patterned(size);
    write_file(scratch / "file.bin", content);
    auto file = read_regular_file(scratch / "file.bin", 4 * kLarge);
    ASSERT_TRUE(file) << size << ": " << file.detail;
    ASSERT_EQ(file.bytes.size(), size);
    EXPECT_TRUE(std::string(file.bytes.begin(), file.bytes.end()) == content) << size;
    // A copy of a large buffer is a second allocation of the same kind, freed on its own.
    FileBytes copy = file.bytes;
    file.bytes.clear();
    file.bytes.shrink_to_fit();
    EXPECT_TRUE(std::string(copy.begin(), copy.end()) == content) << size;
  }
}

// The bound is the most a read takes: a file of exactly that many bytes is read, one byte more
// is refused before anything is read.
TEST(PlatformFiles, ReadsAFileExactlyAtItsBound) {
  ScratchDir scratch;
  write_file(scratch / "three.bin", "abc");
  struct Case {
    std::uint64_t bound;
    bool read;
  };
  for (const Case c : {Case{4, true}, Case{3, true}, Case{2, false}, Case{0, false}}) {
    auto file = read_regular_file(scratch / "three.bin", c.bound);
    EXPECT_EQ(static_cast<bool>(file), c.read) << c.bound;
    if (c.read) {
      EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), "abc") << c.bound;
    } else {
      EXPECT_EQ(file.problem, host::platform::ReadProblem::kTooLarge) << c.bound;
    }
  }
}

}  // namespace
