// Replacing a file whole: a reader sees the old content or the new, never a part, and a
// writer that was killed leaves only a file that names it, which the sweep takes.
#include "host/platform/replacement_file.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/native/support/killed_writer.hh"
#include "tests/native/support/scratch_files.hh"

namespace {

namespace fs = std::filesystem;
using namespace host::platform;
using host::testing::kill_writer_midway;
using host::testing::read_file;
using host::testing::ScratchDir;
using host::testing::write_file;

TEST(AtomicFile, ReplacesWholeAndLeavesNoPart) {
  ScratchDir dir;
  const fs::path file = dir.path() / "a.msi";
  write_file(file, "old content that is longer");
  ASSERT_TRUE(write_file_replacing(file, "new", 0700, true).ok());
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  auto failed = write_file_replacing(dir.path() / "missing" / "a.msi", "x", 0700, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("cannot create"), std::string::npos);
}

// A file written without a mode where a link stood takes the place of the link and the usual
// mode of a new file: neither the link's own 0777 nor the mode of what it leads to.
TEST(AtomicFile, ReplacesALinkWithAFileOfTheUsualMode) {
  ScratchDir dir;
  write_file(dir.path() / "theirs.txt", "theirs");
  fs::permissions(dir.path() / "theirs.txt", static_cast<fs::perms>(0600));
  fs::create_symlink(dir.path() / "theirs.txt", dir.path() / "linked.txt");
  mode_t umask_now = ::umask(022);
  auto written = write_file_replacing(dir.path() / "linked.txt", "mine");
  ::umask(umask_now);
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(fs::symlink_status(dir.path() / "linked.txt").type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(dir.path() / "linked.txt").permissions(), static_cast<fs::perms>(0644));
  EXPECT_EQ(read_file(dir.path() / "theirs.txt"), "theirs");
}

// The name of a replacement file carries its writer, and the sweep takes a killed writer's file.
TEST(AtomicFile, KilledWritersFileIsSweptAndTheFileStaysWhole) {
  ScratchDir scratch;
  const fs::path& folder = scratch.path();
  const std::string content(4 << 20, 'x');
  // Versions long enough that a kill lands inside a write.
  kill_writer_midway([&](int) { return write_file_replacing(folder / "data.bin", content, std::nullopt, true).ok(); },
                     1, 2000);
  if (::testing::Test::HasFatalFailure()) return;
  std::size_t parts = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() == "data.bin") continue;
    ++parts;
    EXPECT_TRUE(replacement_file_writer(entry.path().filename().string()).has_value()) << entry.path();
  }
  EXPECT_EQ(remove_stale_replacement_files(folder, false), parts);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"data.bin"});
  EXPECT_EQ(read_file(folder / "data.bin"), content);
}

TEST(AtomicFile, KilledWriterLeavesACompleteFile) {
  ScratchDir scratch;
  const fs::path& folder = scratch.path();
  fs::path target = folder / "data.bin";
  // Versions of different lengths, each one letter repeated: a cut or mixed file shows.
  std::vector<std::string> versions;
  versions.reserve(26);
  for (int i = 0; i < 26; ++i) versions.emplace_back((1 << 20) + i * 4096, static_cast<char>('a' + i));
  for (int round = 0; round < 20; ++round) {
    kill_writer_midway(
        [&](int i) { return write_file_replacing(target, versions[i % versions.size()], std::nullopt, true).ok(); }, 2,
        static_cast<useconds_t>(500 * (round % 7)));
    if (::testing::Test::HasFatalFailure()) return;
    std::string content = read_file(target);
    ASSERT_FALSE(content.empty()) << "round " << round;
    EXPECT_EQ(content, versions[content[0] - 'a']) << "round " << round << ": " << content.size() << " bytes";
  }
}

}  // namespace
