// Table installation and engine start, with a fake engine that records how it was started.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "src/vp_setup/vp_setup.hh"
#include "test_support.hh"

namespace {

using namespace vp_setup_test;

// The data folder gets its tables and roms folders, and tf stands for the temporary folder,
// holding a downloaded table with mode 0640 and a ROM.
class InstallTable : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path af = scratch / "af";
  fs::path tf = scratch / "tmp";

  void SetUp() override {
    fs::create_directories(af / "framework/tables");
    fs::create_directories(af / "framework/VPinMame/roms");
    write_file(tf / "abc.vpx", "table bytes", 0640);
    write_file(tf / "abc.zip", "rom bytes");
  }
};

TEST_F(InstallTable, CopiesBothFilesIntoTheFramework) {
  // An older table already in place checks that the copy replaces it.
  write_file(af / "framework/tables/abc.vpx", "older table");
  // The platform's temporary folder ends with a separator; the doubled one is harmless.
  for (const std::string& temp : {tf.string(), tf.string() + "/"}) {
    StdoutCapture capture;
    auto done = vp_setup::install_table("abc.vpx", "abc.zip", af.string(), temp);
    EXPECT_EQ(capture.text(), "Installing table: abc.vpx and abc.zip\n");
    ASSERT_TRUE(done.ok()) << done.error();
    EXPECT_EQ(read_file(af / "framework/tables/abc.vpx"), "table bytes");
    // The 0640 mode set in SetUp must carry over to the copy.
    EXPECT_EQ(mode_of(af / "framework/tables/abc.vpx"), 0640u);
    EXPECT_EQ(read_file(af / "framework/VPinMame/roms/abc.zip"), "rom bytes");
    EXPECT_EQ(read_file(tf / "abc.vpx"), "table bytes");  // the download stays
    // After each of the two runs, the tables folder holds exactly the one table.
    EXPECT_EQ(tree(af / "framework/tables"), std::vector<std::string>{"abc.vpx"});
  }
}

// Each case gets a fresh data folder. Both copies are attempted even when the first fails, and the
// error names exactly the files that failed.
TEST_F(InstallTable, TriesBothCopiesThenNamesEachThatFailed) {
  struct Case {
    const char* name;
    const char* table;
    const char* rom;
    std::vector<std::string> remove;  // below the data folder, before the call
    bool table_copied, rom_copied;
  };
  const Case cases[] = {
      {"table missing from the temporary folder", "gone.vpx", "abc.zip", {}, false, true},
      {"ROM missing from the temporary folder", "abc.vpx", "gone.zip", {}, true, false},
      {"both missing", "gone.vpx", "gone.zip", {}, false, false},
      {"no framework yet", "abc.vpx", "abc.zip", {"framework"}, false, false},
      {"no tables folder", "abc.vpx", "abc.zip", {"framework/tables"}, false, true},
      // Opening a FIFO for reading waits for a writer; the copy must refuse it at once.
      {"table is a FIFO", "fifo.vpx", "abc.zip", {}, false, true},
  };
  // Made once in the shared temporary folder for the FIFO case; ASSERT stops the test if it cannot
  // be made.
  ASSERT_EQ(::mkfifo((tf / "fifo.vpx").c_str(), 0600), 0);
  for (const auto& c : cases) {
    ScratchDir scratch_case;
    fs::path case_af = scratch_case / "af";
    fs::create_directories(case_af / "framework/tables");
    fs::create_directories(case_af / "framework/VPinMame/roms");
    // Removal comes after the folders are created, so "framework" removes the whole tree and
    // neither target folder exists.
    for (const auto& path : c.remove) fs::remove_all(case_af / path);
    StdoutCapture capture;
    auto done = vp_setup::install_table(c.table, c.rom, case_af.string(), tf.string());
    EXPECT_EQ(capture.text(), std::string("Installing table: ") + c.table + " and " + c.rom + "\n") << c.name;
    ASSERT_FALSE(done.ok()) << c.name;
    const std::string& error = done.error();
    EXPECT_TRUE(error.starts_with("Failed to copy the ")) << c.name << ": " << error;
    // The table's phrase must appear exactly when its copy failed; the next check does the same
    // for the ROM.
    EXPECT_EQ(error.find(std::string("the table file ") + c.table) != std::string::npos, !c.table_copied)
        << c.name << ": " << error;
    EXPECT_EQ(error.find(std::string("the ROM file ") + c.rom) != std::string::npos, !c.rom_copied)
        << c.name << ": " << error;
    EXPECT_EQ(fs::exists(case_af / "framework/tables" / c.table), c.table_copied) << c.name;
    EXPECT_EQ(fs::exists(case_af / "framework/VPinMame/roms" / c.rom), c.rom_copied) << c.name;
    // A missing framework must not be created by the copy.
    if (c.remove.size() == 1 && c.remove[0] == "framework") {
      EXPECT_FALSE(fs::exists(case_af / "framework")) << c.name;
    }
  }
}

// Bad names are tried in both positions. "../evil.vpx" resolved against the temporary folder
// reaches scratch/evil.vpx, which exists, so only the name check can refuse it.
TEST_F(InstallTable, RefusesNamesThatAreNotPlainFileNames) {
  write_file(scratch / "evil.vpx", "outside");
  const char* bad_names[] = {"../evil.vpx", "a\\b.vpx", "a/b.vpx", "", ".", "..", "/abs.vpx"};
  for (const char* bad : bad_names) {
    for (bool bad_is_table : {true, false}) {
      StdoutCapture capture;
      auto done = bad_is_table ? vp_setup::install_table(bad, "abc.zip", af.string(), tf.string())
                               : vp_setup::install_table("abc.vpx", bad, af.string(), tf.string());
      // Nothing is printed, so the names are checked before the "Installing table" line is
      // written.
      EXPECT_EQ(capture.text(), "") << bad;
      ASSERT_FALSE(done.ok()) << bad;
      EXPECT_NE(done.error().find("not a plain file name"), std::string::npos) << done.error();
      EXPECT_TRUE(tree(af / "framework/tables").empty()) << bad;
      EXPECT_TRUE(tree(af / "framework/VPinMame/roms").empty()) << bad;
    }
  }
}

class LaunchVpx : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path af = scratch / "af";
  fs::path framework = af / "framework";

  // The engine records its working folder and arguments, one a line, then ends as told.
  void fake_engine(const std::string& name, const std::string& ending, mode_t mode = 0755) {
    // The record lives in scratch, outside the framework, and is named after the program, so the
    // two engines keep separate records.
    std::string record = (scratch / (name + ".record")).string();
    // The script records its working folder and then each argument on its own line, prints "engine
    // output" to the captured stdout, and then runs `ending`.
    write_file(framework / name,
               "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" + record + "'\n" +
                   "echo engine output\n" + ending + "\n",
               mode);
  }
  std::string record_of(const std::string& name) { return read_file(scratch / (name + ".record")); }

  void SetUp() override { fs::create_directories(framework / "tables"); }
};

TEST_F(LaunchVpx, StartsTheChosenEngineAndWaitsForIt) {
  struct Case {
    const char* name;
    bool legacy;
    std::string ending;
    std::string status;
  };
  const Case cases[] = {
      {"64-bit engine, non-zero status", false, "exit 3", "exit code 3"},
      {"legacy engine, success", true, "exit 0", "exit code 0"},
      {"engine killed", false, "kill -KILL $$", "signal 9 (SIGKILL)"},
      {"engine still busy for a while", true, "sleep 1; : > '" + (scratch / "late.flag").string() + "'", "exit code 0"},
  };
  for (const auto& c : cases) {
    // legacy picks VPinballX.exe, otherwise VPinballX64.exe. The other engine exits 99, and its
    // missing record shows it never ran.
    std::string program = c.legacy ? "VPinballX.exe" : "VPinballX64.exe";
    std::string other = c.legacy ? "VPinballX64.exe" : "VPinballX.exe";
    fake_engine(program, c.ending);
    fake_engine(other, "exit 99");
    // Old records are removed so each case checks only its own run.
    fs::remove(scratch / (program + ".record"));
    fs::remove(scratch / (other + ".record"));

    StdoutCapture capture;
    auto done = vp_setup::launch_vpx("abc.vpx", af.string(), c.legacy);
    // Expected output: the "running:" line, the engine's own output, then the status. A killed
    // engine shows "signal 9 (SIGKILL)".
    EXPECT_EQ(capture.text(), "running: tables/abc.vpx\nengine output\nended, status: " + c.status + "\n") << c.name;
    ASSERT_TRUE(done.ok()) << c.name << ": " << done.error();
    // The engine runs in the framework folder with -minimized -exit -play and the table path
    // relative to that folder.
    EXPECT_EQ(record_of(program), framework.string() + "\n-minimized\n-exit\n-play\ntables/abc.vpx\n") << c.name;
    EXPECT_FALSE(fs::exists(scratch / (other + ".record"))) << c.name;
  }
  // late.flag appears only after the one-second sleep, so its presence shows launch_vpx waited for
  // the engine.
  EXPECT_TRUE(fs::exists(scratch / "late.flag"));  // the call came back only after the engine ended
}

TEST_F(LaunchVpx, ReportsOkWhenTheEngineCannotStart) {
  struct Case {
    const char* name;
    bool install;
    mode_t mode;
  };
  const Case cases[] = {{"no engine", false, 0}, {"engine not executable", true, 0644}};
  for (const auto& c : cases) {
    // Removed before each case, so the first case has no engine at all.
    fs::remove(framework / "VPinballX64.exe");
    if (c.install) fake_engine("VPinballX64.exe", "exit 0", c.mode);
    StdoutCapture capture;
    auto done = vp_setup::launch_vpx("abc.vpx", af.string(), false);
    // Only the "running:" line is printed, with no "ended" line, and the error text is "OK".
    EXPECT_EQ(capture.text(), "running: tables/abc.vpx\n") << c.name;
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), "OK") << c.name;
  }
}

TEST_F(LaunchVpx, ReportsFailedToRunWhenWaitingFails) {
  fake_engine("VPinballX64.exe", "exit 0");
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  // With SIGCHLD ignored, the kernel reaps children itself, so waiting for the engine fails and
  // the call must report "failed to run".
  sigaction(SIGCHLD, &ignore, &saved);
  StdoutCapture capture;
  auto done = vp_setup::launch_vpx("abc.vpx", af.string(), false);
  std::string printed = capture.text();
  // The saved handler is restored after reading the captured text, so later tests wait for
  // children normally.
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "failed to run");
  EXPECT_EQ(printed.find("ended"), std::string::npos);
}

}  // namespace
