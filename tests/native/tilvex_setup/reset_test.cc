// Reset of the installation: what goes, what stays, and the one failure it reports.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "src/tilvex_setup/tilvex_setup.hh"
#include "tests/native/vp_setup/test_support.hh"

namespace {

using namespace vp_setup_test;

constexpr uid_t kNobody = 65534;

// Runs the reset where permission bits bind: as root, in a child that has become "nobody"
// (the tree handed over to it first), since root deletes whatever it likes.
host::Result<void> reset_without_privileges(const fs::path& af) {
  // When not root, the permission bits already bind for the caller, so the reset runs in this
  // process without a fork, and the tree keeps its owner.
  bool root = ::geteuid() == 0;
  // lchown rather than chown, so that a symbolic link in the tree changes its own owner and not
  // that of its target, which may lie outside the scratch folder. Failures are ignored here; the
  // test judges the outcome afterwards.
  if (root)
    for (auto& entry : fs::recursive_directory_iterator(af)) (void)::lchown(entry.path().c_str(), kNobody, kNobody);
  // recursive_directory_iterator does not list its starting folder, so the data folder is handed
  // over separately. Without this, the child could not delete the entries directly inside it.
  if (root) (void)::chown(af.c_str(), kNobody, kNobody);
  if (!root) return tilvex_setup::remove_setup_data(af.string());
  // The scratch folder is private to its creator; "nobody" must be able to pass through.
  fs::permissions(af.parent_path(), static_cast<fs::perms>(0755));

  // Carries the child's verdict back: "+" for success, or "-" followed by the error text. The
  // parent reads until end of file, which comes once the child exits and its write end closes.
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return host::fail("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    // setgid must come before setuid: once the user id is no longer root, the process may no
    // longer change its group. Exit code 2 leaves the pipe empty, which the parent reports as no
    // answer.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(2);
    auto done = tilvex_setup::remove_setup_data(af.string());
    // Example: an error "ok" travels as "-ok", and substr(1) turns it back into "ok", the exact
    // text FailsWithOkWhenTheSettingsStay expects.
    std::string reply = done.ok() ? "+" : "-" + done.error();
    (void)!::write(pipe_ends[1], reply.data(), reply.size());
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string reply;
  char buffer[256];
  // read returns 0 only when every write end is closed, which is why the parent closed its own
  // copy first; otherwise this loop would never end.
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    reply.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // An empty reply means the child ended before writing, for example when it could not drop
  // privileges.
  if (reply.empty()) return host::fail("the unprivileged child gave no answer");
  if (reply[0] == '+') return {};
  return host::fail(reply.substr(1));
}

// Each test gets a fresh scratch folder with a data folder "af" that holds one foreign file, and
// every test expects that file to survive the reset.
class RemoveSetupData : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path af = scratch / "af";
  void SetUp() override {
    fs::create_directories(af);
    fs::permissions(af, static_cast<fs::perms>(0755));
    write_file(af / "other.txt", "not ours to delete");
  }
  // Lays out an installation: the engine, a table and NVRAM under framework, with settings.store
  // beside the framework folder.
  void install() {
    write_file(af / "framework/VPinballX64.exe", "engine", 0755);
    write_file(af / "framework/tables/t.vpx", "table");
    write_file(af / "framework/VPinMame/nvram/abc.nv", "scores");
    write_file(af / "settings.store", "{}");
  }
};

TEST_F(RemoveSetupData, DeletesTheEngineAndTheSettings) {
  install();
  ASSERT_TRUE(tilvex_setup::remove_setup_data(af.string()).ok());
  // tree lists paths relative to af, with folders ending in "/". Only the foreign file remains, so
  // both the framework and the settings went.
  EXPECT_EQ(tree(af), std::vector<std::string>{"other.txt"});
}

TEST_F(RemoveSetupData, SucceedsWithNothingToDelete) {
  ASSERT_TRUE(tilvex_setup::remove_setup_data(af.string()).ok());
  EXPECT_EQ(tree(af), std::vector<std::string>{"other.txt"});
  fs::remove_all(af);
  // After af itself is gone, a missing data folder must still count as success.
  EXPECT_TRUE(tilvex_setup::remove_setup_data(af.string()).ok());
}

// The 0555 folder keeps its entry, so it and its parents framework/, VPinMame/ and roms/ must
// stay. free.zip, the table, the NVRAM and the settings still go, and the reset reports success.
// This only means something unprivileged, because root ignores the bits.
TEST_F(RemoveSetupData, GoesOnPastWhatCannotBeDeleted) {
  install();
  write_file(af / "framework/VPinMame/roms/locked/in-use.zip", "rom");
  write_file(af / "framework/VPinMame/roms/free.zip", "rom");
  fs::permissions(af / "framework/VPinMame/roms/locked", static_cast<fs::perms>(0555));
  auto done = reset_without_privileges(af);
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_FALSE(fs::exists(af / "settings.store"));
  EXPECT_EQ(tree(af), (std::vector<std::string>{"framework/", "framework/VPinMame/", "framework/VPinMame/roms/",
                                                "framework/VPinMame/roms/locked/",
                                                "framework/VPinMame/roms/locked/in-use.zip", "other.txt"}));
}

// Both cases leave settings.store in place under a 0555 data folder; one uses a file, the other a
// non-empty folder with that name. The reported error text is literally "ok".
TEST_F(RemoveSetupData, FailsWithOkWhenTheSettingsStay) {
  struct Case {
    const char* name;
    bool settings_is_folder;
  };
  for (const Case& c :
       {Case{"settings file in a locked folder", false}, Case{"a folder named like the settings", true}}) {
    ScratchDir scratch_case;
    fs::path case_af = scratch_case / "af";
    write_file(case_af / "framework/VPinballX64.exe", "engine");
    if (c.settings_is_folder) write_file(case_af / "settings.store/inside", "x");
    else write_file(case_af / "settings.store", "{}");
    // The data folder itself refuses deletions; the framework folder's contents are still free.
    fs::permissions(case_af, static_cast<fs::perms>(0555));
    auto done = reset_without_privileges(case_af);
    // Write permission is restored before the assertions, so ScratchDir can still remove the case
    // folder when an ASSERT leaves the loop early.
    fs::permissions(case_af, static_cast<fs::perms>(0755));
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), "ok") << c.name;
    EXPECT_TRUE(fs::exists(case_af / "settings.store")) << c.name;
    EXPECT_FALSE(fs::exists(case_af / "framework/VPinballX64.exe")) << c.name << ": the framework was not tried first";
  }
}

// The link itself is removed and not followed, so the target folder and its file stay untouched.
TEST_F(RemoveSetupData, RemovesALinkedFrameworkButNotWhatItPointsAt) {
  write_file(scratch / "elsewhere/keep.txt", "keep");
  fs::create_directory_symlink(scratch / "elsewhere", af / "framework");
  ASSERT_TRUE(tilvex_setup::remove_setup_data(af.string()).ok());
  EXPECT_FALSE(fs::exists(af / "framework"));
  EXPECT_FALSE(fs::is_symlink(af / "framework"));
  EXPECT_EQ(read_file(scratch / "elsewhere/keep.txt"), "keep");
}

}  // namespace
