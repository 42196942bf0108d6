/*
 * Drives tilvex::app_invoke_handler through a fake application handle rooted in a scratch folder,
 * and turns each reply into a future so a test can tell an inline answer from a later one. The
 * fixture builds the data folders and hands a Discord state to the handle's state before any
 * dispatch. Each dispatch returns whether the name was taken along with the pending reply. The
 * tests cover which names are taken, the order and wording of argument errors, the main-thread
 * check of inline commands, and what the ROM, install and reset commands leave on disk.
 */
#include "src/main/commands.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "host/app/main_thread.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/scratch_dir.hh"

namespace fs = std::filesystem;

namespace {

// What one dispatch yields: handled is false when the handler left the name to the host, and reply
// is then never set.
struct Outcome {
  bool handled = false;
  std::future<std::pair<bool, std::string>> reply;
};

class Dispatch : public ::testing::Test {
 protected:
  // Creates the nvram folder that get_rom_file reads and the tmp folder the fake handle takes as
  // its second path, so that every command finds its folders.
  Dispatch() {
    fs::create_directories(root_ / "app" / "framework" / "VPinMame" / "nvram");
    fs::create_directories(root_ / "tmp");
    // The Discord state is added before any dispatch; update_discord_presence reaches it through
    // the handle's state.
    app_ = std::make_unique<host::testing::FakeAppHandle>(root_ / "app", root_ / "tmp");
    (void)app_->mutable_state().manage(tilvex::make_discord_state(tilvex::PresenceClient{}));
  }

  Outcome dispatch(const std::string& name, host::Json args) {
    // The promise is shared because the responder may run on another thread after dispatch has
    // returned, and the copy held by the lambda keeps it alive until set_value.
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    Outcome outcome;
    outcome.reply = promise->get_future();
    host::Invoke call;
    call.command = name;
    call.args = std::move(args);
    call.responder = host::Responder([promise](bool ok, const std::string& body) { promise->set_value({ok, body}); });
    // The handler gets the call by reference and the handle by value of the pointer, and its
    // return value says only whether the name was taken, not whether the command succeeded.
    outcome.handled = tilvex::app_invoke_handler(call, *app_);
    return outcome;
  }

  // For commands expected to be taken: both checks are EXPECTs, so a name that is not taken or a
  // reply that is slow is reported while the test goes on.
  std::pair<bool, std::string> reply_of(const std::string& name, host::Json args) {
    Outcome outcome = dispatch(name, std::move(args));
    EXPECT_TRUE(outcome.handled) << name;
    // Ten seconds leaves room for commands that answer from another thread.
    EXPECT_EQ(outcome.reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    return outcome.reply.get();
  }

  host::testing::ScratchDir scratch_;
  const fs::path root_ = scratch_.path();
  std::unique_ptr<host::testing::FakeAppHandle> app_;
};

TEST_F(Dispatch, NamesOutsideTheSetAreLeftToTheHost) {
  // Matching is exact: a different case, an extra or missing letter, a near spelling and the empty
  // name are all left unhandled.
  for (const char* name : {"Run_vpx", "run_vpx2", "run_vp", "GET_ROM_FILE", "reset_setuq", ""}) {
    Outcome outcome = dispatch(name, host::Json::object());
    EXPECT_FALSE(outcome.handled) << name;
  }
}

// Each name reaches its own command (the first key it reads names it) and runs where it should:
// the inline ones have answered when the dispatcher returns.
TEST_F(Dispatch, EachNameOfTheSetReachesItsOwnCommand) {
  struct Case {
    std::string name;
    bool inline_on_main;
    std::string first_key;  // empty: the command reads no argument
  };
  const std::vector<Case> cases = {
      {"call_vp_setup_update", true, "updateFile"},
      {"call_vp_install_table", true, "tableFile"},
      {"get_rom_file", true, "romFile"},
      {"run_vpx", false, "tableName"},
      {"update_discord_presence", false, "details"},
      {"reset_setup", false, ""},
  };
  for (const auto& c : cases) {
    Outcome outcome = dispatch(c.name, host::Json::object());
    ASSERT_TRUE(outcome.handled) << c.name;
    if (c.inline_on_main) {
      // A zero wait checks that the reply was already set when dispatch returned, which holds only
      // for the inline commands.
      EXPECT_EQ(outcome.reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name;
    }
    // The other commands may answer later, so every case waits up to ten seconds before reading
    // the reply.
    ASSERT_EQ(outcome.reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.name;
    auto [ok, body] = outcome.reply.get();
    if (c.first_key.empty()) {
      // reset_setup takes no argument, so an empty object succeeds and the reply body is the JSON
      // text null.
      EXPECT_EQ(std::make_pair(ok, body), std::make_pair(true, std::string("null"))) << c.name;
      // The constructor created app/framework, so its absence here shows that reset_setup removed
      // it; reset_setup is last in the list, so the earlier cases still find the folder.
      EXPECT_FALSE(fs::exists(root_ / "app" / "framework")) << c.name;
    } else {
      EXPECT_FALSE(ok) << c.name;
      // An empty object fails at the first key the command reads, and the error text names that
      // key and the command.
      EXPECT_TRUE(body.starts_with("invalid args `" + c.first_key + "` for command `" + c.name + "`")) << body;
    }
  }
}

TEST_F(Dispatch, RefusesTheFirstBadArgumentInTheTablesOrder) {
  struct Case {
    std::string command;
    host::Json args;
    std::string error;
  };
  // Each error has the form invalid args `key` for command `name`: reason. A missing key reads
  // missing required key, and a wrong type names the JSON kind received (integer, null, floating
  // point, sequence, map, boolean, string) and the kind expected.
  const std::vector<Case> cases = {
      {"call_vp_install_table", host::Json::object(),
       "invalid args `tableFile` for command `call_vp_install_table`: command call_vp_install_table missing required "
       "key tableFile"},
      {"call_vp_install_table",
       {{"tableFile", "a.vpx"}},
       "invalid args `romFile` for command `call_vp_install_table`: command call_vp_install_table missing required key "
       "romFile"},
      {"run_vpx",
       {{"tableName", "a.vpx"}, {"useLegacy", 1}},
       "invalid args `useLegacy` for command `run_vpx`: invalid type: integer `1`, expected a boolean"},
      {"run_vpx",
       {{"tableName", nullptr}, {"useLegacy", 1}},
       "invalid args `tableName` for command `run_vpx`: invalid type: null, expected a string"},
      {"update_discord_presence",
       {{"details", "In Main Menu"}, {"image", ""}},
       "invalid args `stateText` for command `update_discord_presence`: command update_discord_presence missing "
       "required key stateText"},
      {"get_rom_file",
       {{"romFile", 1.5}},
       "invalid args `romFile` for command `get_rom_file`: invalid type: floating point `1.5`, expected a string"},
      {"call_vp_setup_update",
       {{"updateFile", host::Json::array()}},
       "invalid args `updateFile` for command `call_vp_setup_update`: invalid type: sequence, expected a string"},
      {"call_vp_setup_update",
       {{"updateFile", {{"a", 1}}}},
       "invalid args `updateFile` for command `call_vp_setup_update`: invalid type: map, expected a string"},
      {"run_vpx",
       {{"tableName", true}},
       "invalid args `tableName` for command `run_vpx`: invalid type: boolean `true`, expected a string"},
      {"run_vpx",
       {{"tableName", "x"}, {"useLegacy", "false"}},
       "invalid args `useLegacy` for command `run_vpx`: invalid type: string \"false\", expected a boolean"},
  };
  for (const auto& c : cases) {
    // In these cases tableFile is checked before romFile and tableName before useLegacy: with both
    // run_vpx keys wrong, only tableName is reported. stateText is reported missing although image
    // is present.
    auto [ok, body] = reply_of(c.command, c.args);
    EXPECT_FALSE(ok) << c.command;
    EXPECT_EQ(body, c.error);
  }
}

TEST_F(Dispatch, GetRomFileRepliesTheNvramBytesAsAJsonArray) {
  {
    std::ofstream nvram(root_ / "app" / "framework" / "VPinMame" / "nvram" / "afm_113b.nv", std::ios::binary);
    // Three bytes, written in binary mode so none is translated.
    nvram.write("\x00\xFF\x10", 3);
  }
  // The .zip of the ROM name becomes .nv in the nvram folder, and each byte is sent as a decimal
  // number. A missing file still succeeds, with an empty array.
  EXPECT_EQ(reply_of("get_rom_file", {{"romFile", "afm_113b.zip"}}), std::make_pair(true, std::string("[0,255,16]")));
  EXPECT_EQ(reply_of("get_rom_file", {{"romFile", "absent.zip"}}), std::make_pair(true, std::string("[]")));
}

TEST_F(Dispatch, InlineCommandsAnswerBeforeTheDispatcherReturns) {
  // The unknown key extra is ignored, and a ROM with no nvram file still answers at once.
  Outcome outcome = dispatch("get_rom_file", {{"romFile", "none.zip"}, {"extra", 1}});
  ASSERT_TRUE(outcome.handled);
  EXPECT_EQ(outcome.reply.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST_F(Dispatch, InlineCommandsOffTheMainThreadStopADebugBuild) {
#ifdef NDEBUG
  // The skip returns at once, so nothing below runs in release builds.
  GTEST_SKIP() << "the main-thread check is built into debug builds only";
#endif
  // The threadsafe style runs each death statement in a fresh process, which suits a statement
  // that starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* name : {"get_rom_file", "call_vp_setup_update", "call_vp_install_table"}) {
    // Inside the dying process the current thread is recorded as main, then a second thread
    // dispatches; the check must end the process with the command's name in its message.
    EXPECT_DEATH(
        {
          host::record_main_thread();
          std::thread([&] { dispatch(name, host::Json::object()); }).join();
        },
        std::string(name) + " ran off the main thread");
  }
}

TEST_F(Dispatch, TaskCommandsRunOnTheRuntimeAndReplyNull) {
  // With all three keys present the command succeeds through a default PresenceClient and replies
  // null once it has run.
  auto [ok, body] =
      reply_of("update_discord_presence", {{"details", "In Main Menu"}, {"stateText", ""}, {"image", ""}});
  EXPECT_TRUE(ok);
  EXPECT_EQ(body, "null");
}

TEST_F(Dispatch, InstallTableRepliesTheFailedCopyAsItsError) {
  fs::create_directories(root_ / "app" / "framework" / "tables");
  fs::create_directories(root_ / "app" / "framework" / "VPinMame" / "roms");
  // The ROM is put in tmp, where install_table takes it from, while no missing.vpx exists
  // anywhere.
  std::ofstream(root_ / "tmp" / "abc.zip") << "rom";
  auto [ok, body] = reply_of("call_vp_install_table", {{"tableFile", "missing.vpx"}, {"romFile", "abc.zip"}});
  EXPECT_FALSE(ok);
  // The reply carries the failed table copy as its error text.
  EXPECT_TRUE(body.starts_with("Failed to copy the table file missing.vpx")) << body;
  // The ROM copy is left in place even though the table copy failed.
  EXPECT_TRUE(fs::exists(root_ / "app" / "framework" / "VPinMame" / "roms" / "abc.zip"));
}

TEST(BytesAsJson, WritesDecimalsWithoutBlanks) {
  // An empty byte list gives [], and values are written as decimals with commas and no spaces.
  EXPECT_EQ(tilvex::bytes_as_json_array({}), "[]");
  EXPECT_EQ(tilvex::bytes_as_json_array({0, 255, 16}), "[0,255,16]");
}

}  // namespace
