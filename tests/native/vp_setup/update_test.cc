// Applying engine update archives: extraction, patch script, pause, removals and their texts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "src/vp_setup/vp_setup.hh"
#include "test_support.hh"

namespace {

using namespace vp_setup_test;

// Runs from the launcher's folder, so it finds the data folder through its own path.
const std::string kGoodScript = "echo patched\n: > \"$(dirname \"$0\")/patched.flag\"\n";
// Writes to both streams and exits with 1; the table expects only the stdout line to be printed
// and the call to succeed, so neither stderr nor the exit status reaches the result.
const std::string kFailingScript = "echo out text\necho err text >&2\nexit 1\n";
const std::string kSilentScript = "true\n";
// Prints the bytes 0xff and 0xfe, which cannot occur in UTF-8, so the relayed output cannot be
// valid UTF-8.
const std::string kNotUtf8Script = "printf '\\377\\376bad\\n'\n";

// Builds an archive of stored entries: an engine program, patch.bat holding `script`, a file in
// the patch folder and a name that climbs two levels. With `wrap`, every entry sits under one top
// folder with its own folder entry, which the extractor's top-folder rule removes again.
std::string engine_archive(const std::string& script, const std::string& wrap = "") {
  std::vector<ZipEntry> entries;
  if (!wrap.empty()) entries.push_back(folder_entry(wrap + "/"));
  std::string prefix = wrap.empty() ? "" : wrap + "/";
  entries.push_back(stored_file(prefix + "framework/VPinballX64.exe", "#!/bin/sh\nexit 0\n", 0755));
  entries.push_back(stored_file(prefix + "patch.bat", script));
  entries.push_back(stored_file(prefix + "patch/run.txt", "patch data"));
  // Expected to land as af/evil.txt (engine_present lists it), and the loop's final check proves
  // nothing was written beside af.
  entries.push_back(stored_file(prefix + "../../evil.txt", "stays inside"));
  return zip_bytes(entries);
}

struct Case {
  const char* name;
  std::optional<std::string> archive;         // none: the update file does not exist
  std::map<std::string, std::string> before;  // files in the data folder beforehand
  std::string error;                          // empty: success
  // Compared after the "Applying update:" line, and followed by one newline of the call's own;
  // nullopt means no script output appears at all.
  std::optional<std::string> script_output;   // what follows the first line before the pause
  std::vector<std::string> present;           // below the data folder afterwards
  std::vector<std::string> absent;
  bool update_file_remains;
};

// Holds a data folder "af" and an update file in a sibling "tmp" folder; the hooks record each
// pause and whether the update file still existed at that moment.
class ApplyUpdate : public ::testing::Test {
 protected:
  ScratchDir scratch;
  fs::path af = scratch / "af";
  fs::path update = scratch / "tmp/update.tfwu";
  std::vector<std::chrono::milliseconds> pauses;
  bool update_file_at_pause = false;
  // The hook receives the pause length and returns at once, so these tests do not wait the ten
  // seconds that the last test in this file measures.
  vp_setup::UpdateHooks hooks{[this](std::chrono::milliseconds pause) {
    pauses.push_back(pause);
    // Read at the pause, so the test can require that the update file is removed only after it.
    update_file_at_pause = fs::exists(update);
  }};

  void SetUp() override {
    fs::create_directories(af);
    fs::create_directories(update.parent_path());
  }
};

TEST_F(ApplyUpdate, FollowsItsStepsInEveryCase) {
  // After a patch script runs, patch.bat and the patch folder are expected to be removed, while
  // the engine, the flag the script writes and evil.txt remain.
  const std::vector<std::string> engine_present = {"framework/VPinballX64.exe", "patched.flag", "evil.txt"};
  const std::vector<std::string> leftovers = {"patch.bat", "patch"};
  // Among these cases, the "only the framework folder on top" archive has its shared "framework"
  // stripped and lacks patch.bat, so removing it fails; "no patch folder" runs the script but
  // finds no folder to remove; and a missing update file changes nothing in af.
  const Case cases[] = {
      {"engine archive", engine_archive(kGoodScript), {}, "", "patched\n", engine_present, leftovers, false},
      {"engine archive in one folder",
       engine_archive(kGoodScript, "u"),
       {},
       "",
       "patched\n",
       engine_present,
       leftovers,
       false},
      {"only the framework folder on top",
       zip_bytes({stored_file("framework/VPinballX64.exe", "e"), folder_entry("framework/tables/")}),
       {},
       "Error removing patch file",
       std::nullopt,
       {"VPinballX64.exe", "tables"},
       {"framework"},
       false},
      {"script that fails and writes to stderr",
       engine_archive(kFailingScript),
       {},
       "",
       "out text\n",
       {},
       leftovers,
       false},
      {"script that writes nothing", engine_archive(kSilentScript), {}, "", "", {}, leftovers, false},
      {"script output not UTF-8",
       engine_archive(kNotUtf8Script),
       {},
       "Patch output is not valid UTF-8",
       std::nullopt,
       {"patch.bat", "patch/run.txt"},
       {},
       true},
      {"no patch folder",
       zip_bytes({stored_file("framework/a.txt", "a"), stored_file("patch.bat", kGoodScript)}),
       {},
       "Error removing patch dir",
       "patched\n",
       {"framework/a.txt"},
       {"patch.bat"},
       false},
      {"a file named like the patch folder",
       zip_bytes(
           {stored_file("framework/a.txt", "a"), stored_file("patch.bat", kSilentScript), stored_file("patch", "x")}),
       {},
       "Error removing patch dir",
       "",
       {"patch"},
       {"patch.bat"},
       false},
      {"missing update file",
       std::nullopt,
       {{"keep.txt", "k"}},
       "Error reading update file",
       std::nullopt,
       {"keep.txt"},
       {},
       false},
  };
  // A fresh scratch folder per case; af and update are reassigned because the hook lambda reads
  // `update` through this fixture.
  for (const auto& c : cases) {
    ScratchDir scratch_case;
    af = scratch_case / "af";
    update = scratch_case / "tmp/update.tfwu";
    fs::create_directories(af);
    fs::create_directories(update.parent_path());
    // The fixture lives across the loop, so the previous case's pauses must be dropped.
    pauses.clear();
    for (const auto& [name, content] : c.before) write_file(af / name, content);
    if (c.archive) write_file(update, *c.archive);

    StdoutCapture capture;
    auto done = vp_setup::apply_update(update.string(), af.string(), hooks);
    std::string printed = capture.text();

    if (c.error.empty()) {
      EXPECT_TRUE(done.ok()) << c.name << ": " << done.error();
    } else if (done.ok()) {
      ADD_FAILURE() << c.name << ": succeeded, expected " << c.error;
    } else {
      EXPECT_EQ(done.error(), c.error) << c.name;
    }

    // In this table, only a failed read of the update file and output that is not UTF-8 stop
    // before the pause; every other case, failing or not, prints "Update applied" and pauses once.
    bool reached_pause = c.error != "Error reading update file" && c.error != "Patch output is not valid UTF-8";
    std::string expected = "Applying update: " + update.string() + " to " + af.string() + "\n";
    // For "patched\n" the printed tail becomes "patched\n\nUpdate applied\n": the script's text,
    // the call's newline, then the final line.
    if (c.script_output) expected += *c.script_output + "\n";
    if (reached_pause) expected += "Update applied\n";
    EXPECT_EQ(printed, expected) << c.name;
    EXPECT_EQ(pauses, reached_pause ? std::vector<std::chrono::milliseconds>{vp_setup::kUpdatePause}
                                    : std::vector<std::chrono::milliseconds>{})
        << c.name;
    if (reached_pause) {
      EXPECT_TRUE(update_file_at_pause) << c.name << ": removed before the pause";
    }
    // Only the non-UTF-8 case keeps the update file; every other case removes it, even after a
    // failure.
    EXPECT_EQ(fs::exists(update), c.update_file_remains) << c.name;
    for (const auto& path : c.present) EXPECT_TRUE(fs::exists(af / path)) << c.name << ": " << path;
    for (const auto& path : c.absent) EXPECT_FALSE(fs::exists(af / path)) << c.name << ": " << path;
    // Nothing escapes the data folder, whatever the archive's names.
    for (const auto& entry : fs::directory_iterator(scratch_case.path()))
      EXPECT_TRUE(entry.path().filename() == "af" || entry.path().filename() == "tmp")
          << c.name << ": " << entry.path();
  }
}

// Each printf writes 1023 zero-padded digits and a newline, 1024 bytes a line, 4096 lines on each
// stream.
TEST_F(ApplyUpdate, DrainsAChattyScript) {
  // 4 MiB on each stream, interleaved: far more than a pipe holds.
  std::string script =
      "i=0\nwhile [ $i -lt 4096 ]; do\n  printf '%01023d\\n' $i\n  printf '%01023d\\n' $i >&2\n  i=$((i+1))\ndone\n";
  write_file(update, engine_archive(script));
  StdoutCapture capture;
  auto done = vp_setup::apply_update(update.string(), af.string(), hooks);
  std::string printed = capture.text();
  ASSERT_TRUE(done.ok()) << done.error();
  // The relayed stdout alone is 4096 × 1024 = 4,194,304 bytes, so with the first line added the
  // total passes this only if every line arrived.
  EXPECT_GT(printed.size(), 4096u * 1024u);
  // The last line is 1019 zeros and "4095", 1023 digits, then printf's newline, the call's own
  // newline and the closing line.
  EXPECT_NE(printed.find(std::string(1019, '0') + "4095\n\nUpdate applied\n"), std::string::npos);
}

// Waiting for the script must fail here, and that failure has to stop the update before the pause
// and before any cleanup.
TEST_F(ApplyUpdate, FailsToPatchWhenTheScriptCannotBeWaitedFor) {
  write_file(update, engine_archive(kGoodScript));
  // With SIGCHLD ignored, children are reaped by the system and waiting for one fails.
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  // The old handler is restored before any ASSERT, so an early return cannot leave SIGCHLD ignored
  // for later tests.
  sigaction(SIGCHLD, &ignore, &saved);
  StdoutCapture capture;
  auto done = vp_setup::apply_update(update.string(), af.string(), hooks);
  // The output is read but not checked.
  capture.text();
  sigaction(SIGCHLD, &saved, nullptr);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Failed to patch");
  // No pause, and the update file, patch.bat and the patch folder all remain.
  EXPECT_TRUE(pauses.empty());
  EXPECT_TRUE(fs::exists(update));
  EXPECT_TRUE(fs::exists(af / "patch.bat"));
  EXPECT_TRUE(fs::exists(af / "patch/run.txt"));
}

// A name the archive holds is overwritten; a user file it does not hold is left as it was.
TEST_F(ApplyUpdate, ReplacesFilesOfTheSameNameOnly) {
  write_file(af / "framework/VPinballX64.exe", "old engine", 0755);
  write_file(af / "framework/tables/mine.vpx", "my table");
  write_file(update, engine_archive(kSilentScript));
  StdoutCapture capture;
  ASSERT_TRUE(vp_setup::apply_update(update.string(), af.string(), hooks).ok());
  EXPECT_EQ(read_file(af / "framework/VPinballX64.exe"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(read_file(af / "framework/tables/mine.vpx"), "my table");
}

// A failed extraction is the error that is returned, yet the call still pauses and removes the
// update file, patch.bat and the patch folder.
TEST_F(ApplyUpdate, AFailedExtractionIsTheFailureAndStillCleansUp) {
  ZipEntry bad_crc = stored_file("framework/broken.bin", "engine data");
  // Flipping the lowest bit makes the stored CRC-32 disagree with the data.
  bad_crc.crc ^= 1;
  ZipEntry cut_short = stored_file("framework/short.bin", "only half of it");
  // Declaring twice the real size leaves the entry's data short.
  cut_short.size *= 2;
  struct Case {
    const char* name;
    std::string archive;
    std::map<std::string, std::string> before;  // files in the data folder beforehand
    std::string names;                          // what the error must name
    std::vector<std::string> present;           // below the data folder afterwards
  };
  // The third case puts a file named "framework" where the archive needs a folder; the fourth has
  // patch.bat from before in af, which is removed but not run, as the missing patched.flag shows.
  const Case cases[] = {
      {"CRC-32 mismatch after the script landed",
       zip_bytes({stored_file("framework/first.txt", "1"), stored_file("patch.bat", kGoodScript),
                  stored_file("patch/run.txt", "p"), bad_crc}),
       {},
       "framework/broken.bin",
       {"framework/first.txt"}},
      {"entry shorter than it says",
       zip_bytes({stored_file("patch.bat", kGoodScript), cut_short, stored_file("framework/after.txt", "a")}),
       {},
       "framework/short.bin",
       {}},
      {"entry that cannot be written",
       zip_bytes({stored_file("patch.bat", kGoodScript), stored_file("framework/x.txt", "x")}),
       {{"framework", "a file where the folder goes"}},
       "framework",
       {"framework"}},
      {"not a zip archive, script from before",
       "plain text",
       {{"patch.bat", kGoodScript}, {"patch/old.txt", "old"}},
       "not a zip archive",
       {}},
  };
  const std::string prefix = "Error extracting update file: ";
  for (const auto& c : cases) {
    ScratchDir scratch_case;
    af = scratch_case / "af";
    update = scratch_case / "tmp/update.tfwu";
    fs::create_directories(update.parent_path());
    fs::create_directories(af);
    pauses.clear();
    for (const auto& [name, content] : c.before) write_file(af / name, content);
    write_file(update, c.archive);

    StdoutCapture capture;
    auto done = vp_setup::apply_update(update.string(), af.string(), hooks);
    std::string printed = capture.text();

    ASSERT_FALSE(done.ok()) << c.name;
    // The reason follows a fixed prefix, and the printed "Update not applied:" line repeats it
    // without that prefix.
    ASSERT_TRUE(done.error().starts_with(prefix)) << c.name << ": " << done.error();
    EXPECT_NE(done.error().find(c.names), std::string::npos) << c.name << ": " << done.error();
    // No script output: a half-extracted archive is not patched.
    EXPECT_EQ(printed, "Applying update: " + update.string() + " to " + af.string() +
                           "\nUpdate not applied: " + done.error().substr(prefix.size()) + "\n")
        << c.name;
    EXPECT_FALSE(fs::exists(af / "patched.flag")) << c.name;
    // The pause happens once even though nothing was patched.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{vp_setup::kUpdatePause}) << c.name;
    EXPECT_TRUE(update_file_at_pause) << c.name << ": removed before the pause";
    for (const auto& gone : {update, af / "patch.bat", af / "patch"})
      EXPECT_FALSE(fs::exists(gone)) << c.name << ": " << gone;
    for (const auto& path : c.present) EXPECT_TRUE(fs::exists(af / path)) << c.name << ": " << path;
  }
}

// Each kind of update file must make the call return within 30 seconds with its exact error,
// having printed only the first line, paused never and changed nothing in af.
TEST_F(ApplyUpdate, RefusesAnUpdateFileThatIsNotABoundedRegularFile) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path& scratch)> make;  // the update file to pass
    std::string error;
  };
  const Case cases[] = {
      {"missing", [](const fs::path& at) { return at / "update.tfwu"; }, "Error reading update file"},
      {"a FIFO without a writer",
       [](const fs::path& at) {
         fs::path fifo = at / "update.tfwu";
         EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         return fifo;
       },
       "Error reading update file: not a regular file"},
      {"the endless zero device",
       [](const fs::path& at) {
         fs::path link = at / "update.tfwu";
         fs::create_symlink("/dev/zero", link);
         return link;
       },
       "Error reading update file: not a regular file"},
      {"a folder",
       [](const fs::path& at) {
         fs::create_directories(at / "update.tfwu");
         return at / "update.tfwu";
       },
       "Error reading update file: not a regular file"},
      {"one byte past the limit (sparse)",
       [](const fs::path& at) {
         fs::path big = at / "update.tfwu";
         write_file(big, "");
         // resize_file makes a sparse file one byte past kMaxUpdateFileBytes without writing its
         // data.
         fs::resize_file(big, vp_setup::kMaxUpdateFileBytes + 1);
         return big;
       },
       "Error reading update file: larger than 1 GiB"},
  };
  for (const auto& c : cases) {
    ScratchDir scratch_case;
    af = scratch_case / "af";
    write_file(af / "keep.txt", "k");
    write_file(af / "patch.bat", kGoodScript);
    pauses.clear();
    fs::path file = c.make(scratch_case.path());
    // symlink_status checks the name itself rather than what it leads to, so the link counts as
    // made and the missing case as not made.
    const bool made = fs::exists(fs::symlink_status(file));

    StdoutCapture capture;
    // Running the call on another thread turns a blocking read into a timeout the test can report,
    // instead of a hung test.
    auto pending =
        std::async(std::launch::async, [&] { return vp_setup::apply_update(file.string(), af.string(), hooks); });
    if (pending.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << c.name << ": still blocked reading the update file";
      // Lets a blocked open of the FIFO return, so the test can end.
      int writer = ::open(file.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    }
    auto done = pending.get();
    std::string printed = capture.text();

    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_EQ(done.error(), c.error) << c.name;
    EXPECT_EQ(printed, "Applying update: " + file.string() + " to " + af.string() + "\n") << c.name;
    EXPECT_TRUE(pauses.empty()) << c.name;
    // The tree shows that patch.bat stays and nothing was extracted.
    EXPECT_EQ(tree(af), (std::vector<std::string>{"keep.txt", "patch.bat"})) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), made) << c.name << ": the update file stays as it was";
  }
}

// The script exits at once, but `sleep 60 &` inherits its output; the call must return when the
// script ends and not wait for its output to close.
TEST_F(ApplyUpdate, DoesNotWaitForWhatTheScriptLeftRunning) {
  // The script's background child keeps its output open far longer than the call may take.
  fs::path pid_file = scratch / "background.pid";
  write_file(update, engine_archive("echo patched\nsleep 60 &\necho $! > '" + pid_file.string() + "'\n"));
  StdoutCapture capture;
  auto pending =
      std::async(std::launch::async, [&] { return vp_setup::apply_update(update.string(), af.string(), hooks); });
  bool returned = pending.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  // The script wrote the pid before it exited, so the file exists once the call has returned.
  pid_t background = static_cast<pid_t>(std::stol(read_file(pid_file)));
  ::kill(background, SIGKILL);  // ends its hold on the output in every case
  auto done = pending.get();
  std::string printed = capture.text();
  EXPECT_TRUE(returned) << "waited for the script's background child";
  ASSERT_TRUE(done.ok()) << done.error();
  // The background child printed nothing, so only the script's own line appears.
  EXPECT_EQ(printed, "Applying update: " + update.string() + " to " + af.string() + "\npatched\n\nUpdate applied\n");
}

// The command's own path: no hook, a real pause. Labelled "slow" in CTest.
TEST(ApplyUpdateDefault, PausesTenSecondsEvenWithoutAScript) {
  // The archive holds no patch.bat, so this call waits the real pause and then fails to remove it.
  ScratchDir scratch;
  fs::create_directories(scratch / "af");
  write_file(scratch / "update.tfwu", zip_bytes({stored_file("readme.txt", "r"), stored_file("other.txt", "o")}));
  StdoutCapture capture;
  auto start = std::chrono::steady_clock::now();
  auto done = vp_setup::apply_update((scratch / "update.tfwu").string(), (scratch / "af").string());
  auto elapsed = std::chrono::steady_clock::now() - start;
  capture.text();
  EXPECT_GE(elapsed, std::chrono::seconds(10));
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error(), "Error removing patch file");
  // The update file is removed despite the failure.
  EXPECT_FALSE(fs::exists(scratch / "update.tfwu"));
}

}  // namespace
