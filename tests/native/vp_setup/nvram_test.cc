// The NVRAM file of a ROM: the stem rule and the read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "src/vp_setup/vp_setup.hh"
#include "test_support.hh"

namespace {

using namespace vp_setup_test;

// Each test gets its own scratch folder; SetUp makes the nvram folder below "af", so read_nvram,
// given only "af", has the folder it reads from.
class ReadNvram : public ::testing::Test {
 protected:
  ScratchDir scratch;
  // Members initialise in declaration order, so scratch must come before af and af before nvram,
  // since each path is built from the one above it.
  fs::path af = scratch / "af";
  fs::path nvram = af / "framework/VPinMame/nvram";
  void SetUp() override { fs::create_directories(nvram); }
};

TEST_F(ReadNvram, NamesTheFileByTheRomStem) {
  struct Case {
    std::string rom;
    std::optional<std::string> file;  // none: the call fails
  };
  // Worked names from the table: "a.b.zip" loses only its last extension, "rom." loses only its
  // dot, "sub\\x.zip" splits at the backslash to give "x.nv", "x.zip/" ignores the trailing slash,
  // and "" or "." fall back to "roms.nv"; ".." and "x/.." name no file and must fail.
  const Case cases[] = {
      {"abc.zip", "abc.nv"}, {"a.b.zip", "a.b.nv"}, {"rom", "rom.nv"}, {".zip", ".zip.nv"},    {"sub\\x.zip", "x.nv"},
      {"", "roms.nv"},       {"..", std::nullopt},  {".", "roms.nv"},  {"x/..", std::nullopt}, {"../abc.zip", "abc.nv"},
      {"rom.", "rom.nv"},    {"x.zip/", "x.nv"},    {"..a", "..nv"},
  };
  // Every candidate file holds its own name, so a read shows which file was chosen.
  for (const auto& c : cases)
    if (c.file) write_file(nvram / *c.file, *c.file);
  // A roms.nv one folder above nvram catches a fallback that reads from the wrong folder, because
  // its text matches no expected name.
  write_file(af / "framework/VPinMame/roms.nv", "outside the nvram folder");
  for (const auto& c : cases) {
    auto got = vp_setup::read_nvram(c.rom, af.string());
    if (!c.file) {
      EXPECT_FALSE(got.ok()) << "rom \"" << c.rom << "\"";
      continue;
    }
    ASSERT_TRUE(got.ok()) << "rom \"" << c.rom << "\": " << got.error();
    // Comparing the bytes with the expected file name proves which file was opened.
    EXPECT_EQ(std::string(got->begin(), got->end()), *c.file) << "rom \"" << c.rom << "\"";
  }
}

// Raw bytes come back unchanged, NUL and 0xff included; a missing file, an empty file and a
// missing framework folder each succeed with no bytes.
TEST_F(ReadNvram, ReadsBytesOrNothing) {
  // The explicit length keeps the leading NUL, where the C-string constructor would stop.
  write_file(nvram / "abc.nv", std::string("\x00\xff\x10", 3));
  auto got = vp_setup::read_nvram("abc.zip", af.string());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got.value(), (std::vector<std::uint8_t>{0, 255, 16}));

  auto missing = vp_setup::read_nvram("other.zip", af.string());
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_TRUE(missing->empty());

  write_file(nvram / "empty.nv", "");
  auto empty = vp_setup::read_nvram("empty.zip", af.string());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  fs::remove_all(af / "framework");
  auto no_framework = vp_setup::read_nvram("abc.zip", af.string());
  ASSERT_TRUE(no_framework.ok());
  EXPECT_TRUE(no_framework->empty());
}

TEST_F(ReadNvram, FailsAtOnceOnWhatIsNotARegularFile) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& file);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& file) { fs::create_directories(file); }},
      {"a FIFO without a writer", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to the endless zero device", [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }},
  };
  for (const auto& c : cases) {
    // Clears what the previous case made, since a folder, FIFO or link left at this name would
    // make the next make fail.
    fs::remove_all(nvram / "abc.nv");
    // An ASSERT inside make returns from the lambda only; the failure is still recorded and the
    // loop goes on.
    c.make(nvram / "abc.nv");
    // A blocking open of the FIFO or an endless read would never come back here.
    auto got = vp_setup::read_nvram("abc.zip", af.string());
    ASSERT_FALSE(got.ok()) << c.name;
    // The folder, the FIFO and the link to /dev/zero all give this same text.
    EXPECT_EQ(got.error(), "Error reading nvram file") << c.name;
  }
}

}  // namespace
