// The settings store service: its commands, its file, and when the file is written.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "host/services/resource_table/resource_table.hh"
#include "host/services/store/store_file.hh"
#include "host/services/store/store_service.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/killed_writer.hh"
#include "tests/native/support/fake_app_handle.hh"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Reads the raw bytes so tests can compare the exact layout of the saved file.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every completed write, in order, with the time it began.
struct WriteLog {
  // why tells a Save apart from an Automatic write; at is the moment the write began, passed to
  // on_write.
  struct Entry {
    fs::path path;
    host::StoreWrite why;
    Clock::time_point at;
  };
  // The mutex and condition variable are needed because automatic writes are reported after a
  // delay, so a test waits for them instead of reading entries right after its calls.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;

  // The entry is appended under the lock and waiters are notified after it is released.
  void record(const fs::path& path, host::StoreWrite why, Clock::time_point began) {
    {
      std::lock_guard lock(mutex);
      entries.push_back({path, why, began});
    }
    changed.notify_all();
  }
  // Returns whatever was recorded once count is reached or limit expires, so callers must still
  // check the size.
  std::vector<Entry> wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return entries.size() >= count; });
    return entries;
  }
  // A copy taken under the lock, for checks that must not wait.
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

class StoreService : public ::testing::Test {
 protected:
  // The root is emptied before use, and the data folder is root/data; the app handle comes from
  // process_app_handle rather than being built per test.
  void SetUp() override {
    root_ = host::testing::process_test_root("store");
    fs::remove_all(root_);
    app_data_ = root_ / "data";
    app_ = &host::testing::process_app_handle(root_);
    service_ = make();
  }
  // The service is destroyed before its folder is removed.
  void TearDown() override {
    service_.reset();
    fs::remove_all(root_);
  }

  // Every write the service makes is recorded in writes_ with its kind and start time.
  std::unique_ptr<host::Service> make() {
    host::StoreServiceOptions options;
    options.on_write = [this](const fs::path& path, host::StoreWrite why, Clock::time_point began) {
      writes_.record(path, why, began);
    };
    return host::make_store_service(std::move(options));
  }

  host::testing::Reply call(const std::string& command, json args) {
    return host::testing::call_service(*service_, *app_, "plugin:store|" + command, std::move(args));
  }
  // On failure the test is marked failed but keeps running, and the reply is a null json.
  json ok(const std::string& command, json args) {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << " " << args.dump() << ": " << reply.body;
    return reply.ok ? reply.json() : json();
  }
  // Loads settings.store relative to the data folder with automatic saving on unless told
  // otherwise, and returns the store's rid.
  json load(json auto_save = true) { return ok("load", {{"path", "settings.store"}, {"autoSave", auto_save}}); }

  fs::path store_file() const { return app_data_ / "settings.store"; }

  fs::path root_, app_data_;
  host::testing::FakeAppHandle* app_ = nullptr;
  WriteLog writes_;
  std::unique_ptr<host::Service> service_;
};

// Loading a store whose file does not exist creates neither the file nor the data folder; get
// answers [value, found] as [null, false].
TEST_F(StoreService, FirstStartIsEmptyAndWritesNothing) {
  json rid = load();
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "fw_version"}}), false);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "tables"}}), json({nullptr, false}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_FALSE(fs::exists(app_data_));
}

// Saved files use two-space indentation, sort the keys (fw_version, ram_mapping, tables), write
// empty containers as {} and [], and end without a newline.
TEST_F(StoreService, FileFormat) {
  json rid = load(false);
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 3}});
  EXPECT_EQ(ok("save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(read(store_file()), "{\n  \"fw_version\": 3\n}");

  ok("set", {{"rid", rid}, {"key", "tables"}, {"value", json::array()}});
  ok("set", {{"rid", rid}, {"key", "ram_mapping"}, {"value", {{"abc.zip", {{"u-1", true}}}, {"empty", json::object()}}}});
  ok("save", {{"rid", rid}});
  EXPECT_EQ(read(store_file()),
            "{\n"
            "  \"fw_version\": 3,\n"
            "  \"ram_mapping\": {\n"
            "    \"abc.zip\": {\n"
            "      \"u-1\": true\n"
            "    },\n"
            "    \"empty\": {}\n"
            "  },\n"
            "  \"tables\": []\n"
            "}");
}

TEST_F(StoreService, Commands) {
  json rid = load(false);
  ok("set", {{"rid", rid}, {"key", "a"}, {"value", {{"x", 1}}}});
  ok("set", {{"rid", rid}, {"key", "b"}, {"value", nullptr}});
  // get answers a pair of the value and whether the key exists.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), json({{{"x", 1}}, true}));
  // A key holding null exists.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "b"}}), json({nullptr, true}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "b"}}), true);
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"a", "b"}));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({{{"x", 1}}, nullptr}));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::array({json::array({"a", {{"x", 1}}}), json::array({"b", nullptr})}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 2);
  // delete answers whether the key was present, so deleting the same key twice gives true and then
  // false.
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), false);
  EXPECT_EQ(ok("clear", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);

  // reload reads the file again; reset returns to the defaults (none here).
  ok("set", {{"rid", rid}, {"key", "saved"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  ok("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}});
  EXPECT_EQ(ok("reload", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"saved"}));
  EXPECT_EQ(ok("reset", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);

  // The exact text is checked: a missing argument names the key and the command, and an unknown
  // rid is reported by number.
  EXPECT_EQ(call("get", {{"rid", rid}}).body,
            "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key");
  EXPECT_EQ(call("get", {{"rid", 4000000}, {"key", "a"}}).body, "store with rid 4000000 is not loaded");
  EXPECT_FALSE(call("get", {{"rid", -1}, {"key", "a"}}).ok);
}

// A second load of a path that normalizes to the same file returns the same rid and keeps the
// in-memory value 7, not the 1 written to disk afterwards.
TEST_F(StoreService, OneStorePerPathForTheProcess) {
  json rid = load();
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 7}});
  // Another page load gets the same store; the file is not read again.
  fs::create_directories(app_data_);
  std::ofstream(store_file()) << R"({"fw_version": 1})";
  json again = ok("load", {{"path", "./sub/../settings.store"}, {"autoSave", true}});
  EXPECT_EQ(again, rid);
  EXPECT_EQ(ok("get", {{"rid", again}, {"key", "fw_version"}}), json({7, true}));
  EXPECT_EQ(ok("get_store", {{"path", "settings.store"}}), rid);
  EXPECT_EQ(ok("get_store", {{"path", "other.store"}}), nullptr);

  // A closed number is gone; the store itself stays and a new load gives a new number.
  ASSERT_TRUE(host::app_resources().close(rid.get<host::ResourceId>()));
  EXPECT_FALSE(call("get", {{"rid", rid}, {"key", "fw_version"}}).ok);
  json reopened = load();
  EXPECT_NE(reopened, rid);
  EXPECT_EQ(ok("get", {{"rid", reopened}, {"key", "fw_version"}}), json({7, true}));
}

// None of these contents is a JSON object, and each must load as an empty store that a save then
// overwrites with a proper object; a fresh service is made for every round.
TEST_F(StoreService, UnusableFileStartsEmpty) {
  const std::string contents[] = {"", "{not json", "[1, 2]", "3", "\"text\"", "null", "{\"a\": 1} trailing"};
  for (const auto& content : contents) {
    service_ = make();
    fs::create_directories(app_data_);
    std::ofstream(store_file(), std::ios::trunc) << content;
    json rid = load(false);
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0) << content;
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    ok("save", {{"rid", rid}});
    EXPECT_EQ(host::read_store_file(store_file()), json({{"k", "v"}})) << content;
  }
}

// Paths that escape the data folder, an absolute path elsewhere, an empty path and the folder
// itself are refused, and no file appears outside.
TEST_F(StoreService, StorePathStaysInTheDataFolder) {
  for (const char* path : {"../outside.store", "/tmp/outside.store", "", "."}) {
    auto reply = call("load", {{"path", path}, {"autoSave", true}});
    EXPECT_FALSE(reply.ok) << path;
  }
  EXPECT_FALSE(fs::exists(root_ / "outside.store"));
  // An absolute path inside the folder is the same store as the relative one.
  EXPECT_EQ(ok("load", {{"path", (app_data_ / "settings.store").string()}}), load());
}

// Three changes 20 ms apart must give a single automatic write that begins at least 100 ms and
// under 1 s after the last one and holds all three keys.
TEST_F(StoreService, RunOfChangesGivesOneWriteAfterTheLast) {
  json rid = load();
  Clock::time_point last_change;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ok("set", {{"rid", rid}, {"key", "k" + std::to_string(i)}, {"value", i}});
    last_change = Clock::now();
  }
  auto written = writes_.wait_for(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].why, host::StoreWrite::Automatic);
  EXPECT_GE(written[0].at - last_change, std::chrono::milliseconds(100));
  EXPECT_LT(written[0].at - last_change, std::chrono::seconds(1));
  EXPECT_EQ(host::read_store_file(store_file()), json({{"k0", 0}, {"k1", 1}, {"k2", 2}}));
  // Nothing else follows the one write.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(writes_.snapshot().size(), 1u);
}

// The log is read without waiting, so save must write before it replies, and no automatic write
// for the earlier set may follow within 400 ms.
TEST_F(StoreService, SaveWritesAtOnceAndSettlesThePendingWrite) {
  json rid = load();
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  auto written = writes_.snapshot();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].why, host::StoreWrite::Save);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(writes_.snapshot().size(), 1u);
}

TEST_F(StoreService, NoAutomaticWriteWhenTurnedOff) {
  json rid = load(false);
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(writes_.snapshot().empty());
  EXPECT_FALSE(fs::exists(store_file()));
}

// on_exit writes every loaded store, even with automatic saving off, creating the "other"
// subfolder for the second, and logs one write per store.
TEST_F(StoreService, WritesEveryLoadedStoreAtExit) {
  json rid = load(false);
  json other = ok("load", {{"path", "other/second.store"}, {"autoSave", false}});
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 3}});
  ok("set", {{"rid", other}, {"key", "x"}, {"value", true}});
  service_->on_exit(*app_);
  EXPECT_EQ(read(store_file()), "{\n  \"fw_version\": 3\n}");
  EXPECT_EQ(host::read_store_file(app_data_ / "other/second.store"), json({{"x", true}}));
  EXPECT_EQ(writes_.snapshot().size(), 2u);
}

// A regular file named "blocked" stands where the store's folder must be created; on_exit must log
// an "[ERROR]" line naming the store's full path.
TEST_F(StoreService, ExitWriteFailureIsLogged) {
  json rid = ok("load", {{"path", "blocked/settings.store"}, {"autoSave", false}});
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // A file where the folder should be makes the write fail, even for root.
  fs::create_directories(app_data_);
  std::ofstream(app_data_ / "blocked") << "x";
  ::testing::internal::CaptureStderr();
  service_->on_exit(*app_);
  std::string logged = ::testing::internal::GetCapturedStderr();
  std::string expected = "failed to save store " + (app_data_ / "blocked/settings.store").string() + " with error ";
  EXPECT_NE(logged.find(expected), std::string::npos) << logged;
  EXPECT_NE(logged.find("[ERROR]"), std::string::npos) << logged;
}

// Each version's content is more than 256 KiB and its padding length and letter depend on its
// number, so a file cut short or mixed from two versions no longer matches.
TEST(StoreFile, KilledWriterAlwaysLeavesACompleteFile) {
  fs::path folder = fs::temp_directory_path() / ("tilvex-store-kill-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::path target = folder / "settings.store";
  for (int round = 0; round < 20; ++round) {
    // The last argument varies over 0 to 3500 in steps of 700 from round to round.
    host::testing::kill_writer_midway(
        [&](int i) {
          // Each version's padding length follows from its number, so a cut file cannot pass.
          json content = {{"n", i}, {"pad", std::string((1 << 18) + i, 'a' + i % 26)}};
          return host::write_store_file(target, content).ok();
        },
        3, static_cast<useconds_t>(700 * (round % 6)));
    // kill_writer_midway can record a fatal failure; returning stops further rounds from running
    // on top of it.
    if (::testing::Test::HasFatalFailure()) return;

    // After the kill, the file must parse as a whole version numbered at least 2 whose padding
    // matches that number.
    auto content = host::read_store_file(target);
    ASSERT_TRUE(content.has_value()) << "round " << round << ": " << read(target).size() << " bytes";
    int n = (*content)["n"];
    EXPECT_GE(n, 2);
    EXPECT_EQ((*content)["pad"], std::string((1 << 18) + n, 'a' + n % 26)) << "round " << round;
  }
  fs::remove_all(folder);
}

}  // namespace
