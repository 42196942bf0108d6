// Presence frames are written apart from everything else: a Discord that stops reading holds up
// presence alone, and a frame cut off by a time-out is never followed by another.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_discord.hh"
#include "host/services/store/store_service.hh"
#include "src/discord/discord_presence.hh"
#include "src/main/commands.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/scratch_dir.hh"
#include "tests/native/support/socket_fixtures.hh"

namespace tilvex {
namespace {

using host::testing::FakeDiscord;
using host::testing::HandshakeReply;
using host::testing::ScopedEnv;
using host::testing::ScratchDir;
using Json = nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kAppId = "1180000000000000000";
// Far more than a local socket buffers, so its write stalls part-way when nothing reads.
const std::string kLargeText(1 << 20, 'x');

struct StalledDiscord {
  explicit StalledDiscord(milliseconds timeout) : fake(dir.path() / "discord-ipc-0", HandshakeReply::StopReading) {
    client.io_timeout = timeout;
    connected = connect(client);
  }
  ScratchDir dir;
  ScopedEnv env{{{"XDG_RUNTIME_DIR", dir.path().string()}}};
  FakeDiscord fake;
  PresenceClient client = make_presence_client(kAppId);
  host::Result<void> connected;
};

std::string details_of(const host::testing::Frame& frame) {
  Json parsed = Json::parse(frame.payload, nullptr, false);
  if (parsed.is_discarded()) return "<not JSON>";
  return parsed["args"]["activity"]["details"].get<std::string>();
}

TEST(PresenceWriter, WhileAWriteIsStalledOnlyTheLatestUpdateWaits) {
  StalledDiscord discord(seconds(30));
  ASSERT_TRUE(discord.connected.ok()) << discord.connected.error();
  auto state = make_discord_state(std::move(discord.client));
  ASSERT_TRUE(update_discord_presence(*state, "first" + kLargeText, "", "").ok());
  ASSERT_TRUE(discord.fake.wait_for_unread_bytes(seconds(10))) << "the first frame was never written";
  // The writer is inside the first frame: each update returns at once and replaces the one before.
  for (int i = 1; i <= 19; ++i)
    ASSERT_TRUE(update_discord_presence(*state, "Playing table " + std::to_string(i), "", "").ok());
  EXPECT_FALSE(wait_until_written(*state, milliseconds(0)));

  discord.fake.resume_reading();
  ASSERT_TRUE(wait_until_written(*state, seconds(30)));
  state.reset();
  discord.fake.wait_until_done();
  bool complete = false;
  const auto frames = host::testing::split_frames(discord.fake.received(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(details_of(frames[1]), "first" + kLargeText);
  EXPECT_EQ(details_of(frames[2]), "Playing table 19");
}

TEST(PresenceWriter, AWriteThatTimesOutMidFrameClosesTheConnection) {
  StalledDiscord discord(milliseconds(200));
  ASSERT_TRUE(discord.connected.ok()) << discord.connected.error();
  auto state = make_discord_state(std::move(discord.client));
  ASSERT_TRUE(update_discord_presence(*state, "cut" + kLargeText, "", "").ok());
  ASSERT_TRUE(wait_until_written(*state, seconds(30))) << "the stalled write never timed out";

  // Reading again, Discord finds the stream ended right after the cut frame.
  discord.fake.resume_reading();
  ASSERT_TRUE(discord.fake.wait_until_done_for(seconds(10))) << "the connection stayed open after the cut frame";
  ASSERT_TRUE(update_discord_presence(*state, "In Main Menu", "", "").ok());
  ASSERT_TRUE(wait_until_written(*state, seconds(30)));
  EXPECT_EQ(discord.fake.connections(), 1);

  const std::string raw = discord.fake.received();
  bool complete = true;
  const auto frames = host::testing::split_frames(raw, &complete);
  ASSERT_EQ(frames.size(), 1u) << "only the handshake is whole";
  EXPECT_FALSE(complete);
  const std::string tail = raw.substr(8 + frames[0].payload.size());
  ASSERT_GE(tail.size(), 8u);
  EXPECT_EQ(tail.substr(0, 4), host::testing::le32(1));
  const std::string cut = tail.substr(8);
  EXPECT_LT(cut.size(), kLargeText.size());
  EXPECT_TRUE(cut.starts_with(R"({"args":{"activity":{"details":"cutxxx)")) << cut.substr(0, 80);
  // JSON text holds no control bytes: one here would be the header of a frame after the cut one.
  EXPECT_EQ(cut.find_first_of(std::string("\x00\x01\x02", 3)), std::string::npos);
}

// The updates go through the command set onto the worker pool, as the interface sends them; a
// store save on the same pool must not wait for Discord.
TEST(PresenceWriter, AStalledDiscordLeavesTheWorkerPoolToTheStore) {
  StalledDiscord discord(seconds(30));
  ASSERT_TRUE(discord.connected.ok()) << discord.connected.error();
  ScratchDir scratch;
  const auto& root = scratch.path();
  auto app = std::make_unique<host::testing::FakeAppHandle>(root / "data", root / "tmp");
  ASSERT_TRUE(app->mutable_state().manage(make_discord_state(std::move(discord.client))).ok());
  auto store = host::make_store_service();
  const Json rid =
      host::testing::call_service(*store, *app, "plugin:store|load", {{"path", "settings.store"}, {"autoSave", false}})
          .json();
  ASSERT_TRUE(
      host::testing::call_service(*store, *app, "plugin:store|set", {{"rid", rid}, {"key", "fw_version"}, {"value", 7}})
          .ok);

  std::vector<std::future<std::pair<bool, std::string>>> presence_replies;
  for (int i = 0; i < 20; ++i) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    presence_replies.push_back(promise->get_future());
    host::Invoke call;
    call.command = "update_discord_presence";
    call.args = {{"details", "Playing table " + std::to_string(i) + kLargeText}, {"stateText", ""}, {"image", ""}};
    call.responder = host::Responder([promise](bool ok, const std::string& body) { promise->set_value({ok, body}); });
    ASSERT_TRUE(app_invoke_handler(call, *app));
  }
  ASSERT_TRUE(discord.fake.wait_for_unread_bytes(seconds(10))) << "no presence frame was written";

  auto saved = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto saved_reply = saved->get_future();
  host::Invoke save;
  save.command = "plugin:store|save";
  save.args = {{"rid", rid}};
  save.responder = host::Responder([saved](bool ok, const std::string& body) { saved->set_value({ok, body}); });
  ASSERT_TRUE(store->handle("save", save, {}, *app));
  ASSERT_EQ(saved_reply.wait_for(seconds(1)), std::future_status::ready) << "the save waited for Discord";
  EXPECT_EQ(saved_reply.get(), std::make_pair(true, std::string("null")));
  std::ifstream file(root / "data" / "settings.store");
  std::ostringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "{\n  \"fw_version\": 7\n}");
  for (auto& reply : presence_replies) {
    ASSERT_EQ(reply.wait_for(seconds(1)), std::future_status::ready) << "a presence update waited for Discord";
    EXPECT_EQ(reply.get(), std::make_pair(true, std::string("null")));
  }

  discord.fake.resume_reading();
  auto state = app->state_of<DiscordState>();
  ASSERT_TRUE(state);
  ASSERT_TRUE(wait_until_written(*state, seconds(30)));
  state.reset();
  app.reset();  // the last holder of the presence state: its socket closes
  discord.fake.wait_until_done();
  // The frame that stalled, then at most the one update left waiting (the updates ran in parallel,
  // so which one came last is not fixed).
  bool complete = false;
  const auto frames = host::testing::split_frames(discord.fake.received(), &complete);
  EXPECT_TRUE(complete);
  ASSERT_GE(frames.size(), 2u);
  EXPECT_LE(frames.size(), 3u) << "more than one update waited while the first was stalled";
  std::set<std::string> written;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const std::string details = details_of(frames[i]);
    EXPECT_TRUE(details.starts_with("Playing table ")) << details.substr(0, 40);
    written.insert(details);
  }
  EXPECT_EQ(written.size(), frames.size() - 1);
}

}  // namespace
}  // namespace tilvex
