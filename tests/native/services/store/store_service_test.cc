// The settings store service: its commands, its file, and when the file is written.
#include "host/services/store/store_service.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "host/app/resource_table.hh"
#include "host/services/store/store_file.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/killed_writer.hh"
#include "tests/native/support/page_json.hh"
#include "tests/native/support/scratch_files.hh"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

using host::testing::read_file;

// Every completed write, in order, with the time it began.
struct WriteLog {
  // One write: the store's file path, why it was written, and the time the write began.
  struct Entry {
    fs::path path;
    host::StoreWrite why;
    Clock::time_point at;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Entry> entries;

  // Called through on_write from whichever thread writes; waiters are woken after the lock is
  // released.
  void record(const fs::path& path, host::StoreWrite why, Clock::time_point began) {
    {
      std::lock_guard lock(mutex);
      entries.push_back({path, why, began});
    }
    changed.notify_all();
  }
  // Waits until at least count writes are logged or the limit passes, and returns what is there
  // either way, so callers check the size themselves.
  std::vector<Entry> wait_for(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, limit, [&] { return entries.size() >= count; });
    return entries;
  }
  // A copy taken under the lock, which later writes do not change.
  std::vector<Entry> snapshot() {
    std::lock_guard lock(mutex);
    return entries;
  }
};

// A save timer whose clock moves only when the test says so; due writes run in `advance`,
// on the test's thread, so every check after it sees their outcome.
class HandClock : public host::SaveTimer {
 public:
  Clock::time_point now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // One pending call per key: scheduling again under the same key replaces the earlier call, so a
  // later change moves the write instead of adding one.
  void schedule(const void* key, Clock::time_point at, std::function<void()> due) override {
    std::lock_guard lock(mutex_);
    pending_[key] = {at, std::move(due)};
  }
  void cancel(const void* key) override {
    std::lock_guard lock(mutex_);
    pending_.erase(key);
  }
  // Drops every pending call without running it.
  void stop() override {
    std::lock_guard lock(mutex_);
    pending_.clear();
  }
  // Moves the clock, then runs every call due at or before the new time; due calls are taken out
  // under the lock and run after it is released, so a call may schedule again or read now without
  // blocking on the same mutex.
  void advance(std::chrono::milliseconds by) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.first <= now_) {
          due.push_back(std::move(it->second.second));
          it = pending_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (const auto& call : due) call();
  }

 private:
  mutable std::mutex mutex_;
  // Starts one hour after the steady clock's epoch; the tests only use differences from it.
  Clock::time_point now_{std::chrono::hours(1)};
  // Keyed by the address the service passes, one entry per key.
  std::map<const void*, std::pair<Clock::time_point, std::function<void()>>> pending_;
};

class StoreService : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from an emptied root whose data folder is root_/data.
    root_ = host::testing::emptied_process_root();
    app_data_ = root_ / "data";
    // The handle comes by reference from process_app_handle, so the fixture does not own it.
    app_ = &host::testing::process_app_handle(root_);
    service_ = make();
  }
  // The service goes first, while writes_, which its write hook refers to, still exists.
  void TearDown() override { service_.reset(); }

  // With `hand_clock`, automatic writes follow clock_ instead of the steady clock.
  std::unique_ptr<host::Service> make(bool hand_clock = false) {
    host::StoreServiceOptions options;
    // Every write the service reports lands in writes_.
    options.on_write = [this](const fs::path& path, host::StoreWrite why, Clock::time_point began) {
      writes_.record(path, why, began);
    };
    // Cleared so that a service made without a hand clock leaves no pointer to the timer of an
    // earlier service.
    clock_ = nullptr;
    if (hand_clock) {
      auto clock = std::make_unique<HandClock>();
      clock_ = clock.get();
      // The service takes ownership; clock_ keeps only a pointer.
      options.timer = std::move(clock);
    }
    return host::make_store_service(std::move(options));
  }

  host::testing::Reply call(const std::string& command, json args) {
    return host::testing::call_service(*service_, *app_, "plugin:store|" + command, std::move(args));
  }
  // Expects success; on failure it returns null JSON so the test goes on after reporting.
  json ok(const std::string& command, const json& args) {
    auto reply = call(command, args);
    EXPECT_TRUE(reply.ok) << command << " " << args.dump() << ": " << reply.body;
    return reply.ok ? reply.json() : json();
  }
  // autoSave is JSON so that tests can pass true, false or a number of milliseconds.
  json load(json auto_save = true) { return ok("load", {{"path", "settings.store"}, {"autoSave", auto_save}}); }

  fs::path store_file() const { return app_data_ / "settings.store"; }

  fs::path root_, app_data_;
  host::testing::FakeAppHandle* app_ = nullptr;
  WriteLog writes_;
  HandClock* clock_ = nullptr;  // owned by service_
  std::unique_ptr<host::Service> service_;
};

// A first load with no file gives an empty store and creates neither the file nor the data folder.
TEST_F(StoreService, FirstStartIsEmptyAndWritesNothing) {
  json rid = load();
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "fw_version"}}), false);
  // get answers [value, found], here [null, false] for a missing key.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "tables"}}), json({nullptr, false}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
  EXPECT_FALSE(fs::exists(store_file()));
  EXPECT_FALSE(fs::exists(app_data_));
}

// Files use two-space indentation, keys in sorted order whatever order they were set in, "{}" for
// an empty object and no final newline.
TEST_F(StoreService, FileFormat) {
  json rid = load(false);
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 3}});
  EXPECT_EQ(ok("save", {{"rid", rid}}), nullptr);
  EXPECT_EQ(read_file(store_file()), "{\n  \"fw_version\": 3\n}");

  ok("set", {{"rid", rid}, {"key", "tables"}, {"value", json::array()}});
  ok("set",
     {{"rid", rid}, {"key", "ram_mapping"}, {"value", {{"abc.zip", {{"u-1", true}}}, {"empty", json::object()}}}});
  ok("save", {{"rid", rid}});
  EXPECT_EQ(read_file(store_file()),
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
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "a"}}), json({{{"x", 1}}, true}));
  // A key holding null exists.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "b"}}), json({nullptr, true}));
  EXPECT_EQ(ok("has", {{"rid", rid}, {"key", "b"}}), true);
  // keys, values and entries list the keys in sorted order, here a then b.
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"a", "b"}));
  EXPECT_EQ(ok("values", {{"rid", rid}}), json({{{"x", 1}}, nullptr}));
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::array({json::array({"a", {{"x", 1}}}), json::array({"b", nullptr})}));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 2);
  // delete answers whether the key was there, so the second delete gives false.
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "b"}}), false);
  EXPECT_EQ(ok("clear", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);

  // reload reads the file again; reset returns to the defaults (none here).
  ok("set", {{"rid", rid}, {"key", "saved"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  ok("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}});
  // reload drops the unsaved key and reads back only what the last save wrote.
  EXPECT_EQ(ok("reload", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json({"saved"}));
  EXPECT_EQ(ok("reset", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);

  // A missing key is refused as an argument, before any store is looked up.
  EXPECT_EQ(call("get", {{"rid", rid}}).body,
            "invalid args `key` for command `plugin:store|get`: command plugin:store|get missing required key key");
  // A number never given out is refused with the number in the message.
  EXPECT_EQ(call("get", {{"rid", 4000000}, {"key", "a"}}).body, "store with rid 4000000 is not loaded");
  EXPECT_FALSE(call("get", {{"rid", -1}, {"key", "a"}}).ok);
}

TEST_F(StoreService, OneStorePerPathForTheProcess) {
  json rid = load();
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 7}});
  // Another page load gets the same store; the file is not read again.
  fs::create_directories(app_data_);
  std::ofstream(store_file()) << R"({"fw_version": 1})";
  // "./sub/../settings.store" names the same file as "settings.store" and so gets the same number.
  json again = ok("load", {{"path", "./sub/../settings.store"}, {"autoSave", true}});
  EXPECT_EQ(again, rid);
  EXPECT_EQ(ok("get", {{"rid", again}, {"key", "fw_version"}}), json({7, true}));
  // get_store gives the number of a loaded store, or null for a path never loaded.
  EXPECT_EQ(ok("get_store", {{"path", "settings.store"}}), rid);
  EXPECT_EQ(ok("get_store", {{"path", "other.store"}}), nullptr);

  // A closed number is gone; the store itself stays and a new load gives a new number.
  ASSERT_TRUE(app_->resources().close(rid.get<host::ResourceId>()));
  EXPECT_FALSE(call("get", {{"rid", rid}, {"key", "fw_version"}}).ok);
  // The store outlives its number; a new load wraps the same content in a new number.
  json reopened = load();
  EXPECT_NE(reopened, rid);
  EXPECT_EQ(ok("get", {{"rid", reopened}, {"key", "fw_version"}}), json({7, true}));
}

// A regular file that cannot be used starts an empty store, and is kept beside it under a new
// name first, so the write that replaces it loses nothing. One larger than a store may be is
// not read at all.
TEST_F(StoreService, UnusableFileIsKeptAsideAndStartsEmpty) {
  // One unusable file: a label for the trace, how to put it at the store's path, how to recognise
  // it after it was moved aside, and the reason the log must give.
  struct Case {
    std::string what;
    std::function<void(const fs::path&)> put;      // puts it at the store's path
    std::function<bool(const fs::path&)> is_kept;  // true for what was put, under its new name
    std::string reason;                            // in the log, when the case names one
  };
  std::vector<Case> cases;
  // deep is 200000 nested brackets; deep_object is an object at the top, so only the 100000 levels
  // nested inside it make it unusable.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  const std::string deep_object = "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Empty, broken, non-object top values, null, an object with text after it, and the two deep
  // texts are refused by content; their reason text is left empty.
  for (const std::string& content :
       {std::string(), std::string("{not json"), std::string("[1, 2]"), std::string("3"), std::string("\"text\""),
        std::string("null"), std::string("{\"a\": 1} trailing"), deep, deep_object})
    cases.push_back({content.substr(0, 20),
                     [content](const fs::path& path) { host::testing::write_file(path, content); },
                     [content](const fs::path& path) { return read_file(path) == content; }, ""});
  // An object all the same, but one byte past the bound.
  const std::string too_large = "{}" + std::string(host::kMaxStoreFileBytes - 1, ' ');
  cases.push_back({"one byte too large", [&](const fs::path& path) { host::testing::write_file(path, too_large); },
                   [&](const fs::path& path) { return fs::file_size(path) == too_large.size(); },
                   "(it is larger than the 16 MiB a store may have)"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new service for each case, so the load below reads the file instead of reusing a store
    // from an earlier case.
    service_ = make();
    // Emptied so that only the kept copy and the new file can be in the folder afterwards.
    fs::remove_all(app_data_);
    fs::create_directories(app_data_);
    c.put(store_file());
    ::testing::internal::CaptureStderr();
    json rid = load(false);
    std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    ok("save", {{"rid", rid}});
    // After the save the file holds only the new key, so nothing of the unusable file was merged
    // in.
    EXPECT_EQ(host::read_store_file(store_file()), json({{"k", "v"}}));

    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(app_data_))
      if (entry.path().filename() != "settings.store") kept.push_back(entry.path());
    // Exactly one entry besides the store file: the unusable file under its new name.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].filename().string().starts_with("settings.store.unreadable-")) << kept[0];
    EXPECT_TRUE(c.is_kept(kept[0])) << kept[0];
    // The log gives the reason, empty for the content cases, followed by the new name of the kept
    // file.
    EXPECT_NE(logged.find(c.reason + "; it was kept as " + kept[0].string()), std::string::npos) << logged;
  }
}

// What is not a regular file is not the store's: a folder of the installation (the engine's
// "framework"), a FIFO or a link to one stays where it is, untouched; the store starts empty,
// and writing it over that fails with a clear message.
TEST_F(StoreService, WhatIsNotARegularFileIsLeftWhereItIs) {
  // Something that is not a regular file: its name in the data folder, how to make it, and how to
  // tell it was left untouched.
  struct Case {
    std::string path;
    std::function<void(const fs::path&)> put;
    std::function<bool(const fs::path&)> is_intact;
  };
  // A directory holding one file, standing for a folder of the installation.
  auto folder = [](const fs::path& at) { host::testing::write_file(at / "VPinballX64.exe", "engine"); };
  auto folder_intact = [](const fs::path& at) {
    return fs::is_directory(at) && read_file(at / "VPinballX64.exe") == "engine";
  };
  // Read-write for the owner only; the ASSERT ends only this lambda, not the test.
  auto fifo = [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); };
  // symlink_status does not follow a link, so a link is not taken for the pipe itself.
  auto fifo_intact = [](const fs::path& at) { return fs::is_fifo(fs::symlink_status(at)); };
  // Makes the thing at "<name>-target" and turns the name into a relative link to it within the
  // same folder.
  auto link_to = [](const std::function<void(const fs::path&)>& put) {
    return [put](const fs::path& at) {
      put(fs::path(at.string() + "-target"));
      fs::create_symlink(at.filename().string() + "-target", at);
    };
  };
  auto link_intact = [](const std::function<bool(const fs::path&)>& intact) {
    return [intact](const fs::path& at) {
      // The link must still be a link, and its target intact.
      return fs::is_symlink(fs::symlink_status(at)) && intact(fs::path(at.string() + "-target"));
    };
  };
  const std::vector<Case> cases = {
      {"framework", folder, folder_intact},
      {"pipe.store", fifo, fifo_intact},
      {"folder-link.store", link_to(folder), link_intact(folder_intact)},
      {"pipe-link.store", link_to(fifo), link_intact(fifo_intact)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    service_ = make();
    fs::remove_all(app_data_);
    fs::create_directories(app_data_);
    const fs::path at = app_data_ / c.path;
    c.put(at);
    // Counted now so the end can check that no entry, such as a kept-aside copy, was added.
    const auto entries = std::distance(fs::directory_iterator(app_data_), fs::directory_iterator());

    ::testing::internal::CaptureStderr();
    json rid = ok("load", {{"path", c.path}, {"autoSave", false}});
    std::string logged = ::testing::internal::GetCapturedStderr();
    // Unlike the unusable files, these are logged as left where they are.
    EXPECT_NE(logged.find("the store file " + at.string() +
                          " cannot be used (it is not a regular file); it was left where it is"),
              std::string::npos)
        << logged;
    EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
    ok("set", {{"rid", rid}, {"key", "k"}, {"value", "v"}});
    // A save over it fails, and the message names the path and the reason.
    auto saved = call("save", {{"rid", rid}});
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(saved.body, "failed to save store " + at.string() + " with error it is not a regular file");
    // reload fails with the same reason, behind a prefix naming the store.
    auto reloaded = call("reload", {{"rid", rid}});
    EXPECT_EQ(reloaded.body, "cannot reload store " + at.string() + ": the store file " + at.string() +
                                 " cannot be used (it is not a regular file); it was left where it is");

    ::testing::internal::CaptureStderr();
    // The write at exit fails the same way and is only logged.
    service_->on_exit(*app_);
    logged = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(logged.find("failed to save store " + at.string() + " with error it is not a regular file"),
              std::string::npos)
        << logged;
    // Nothing was moved, replaced or added.
    EXPECT_TRUE(c.is_intact(at));
    EXPECT_EQ(std::distance(fs::directory_iterator(app_data_), fs::directory_iterator()), entries);
  }
}

// A file of exactly the bound is read as any other.
TEST_F(StoreService, AFileAtTheBoundIsRead) {
  fs::create_directories(app_data_);
  const std::string content = "{\"fw_version\": 3}";
  // Padded with spaces to exactly kMaxStoreFileBytes bytes; spaces after the object are
  // whitespace, not the trailing text that makes a file unusable.
  host::testing::write_file(store_file(), content + std::string(host::kMaxStoreFileBytes - content.size(), ' '));
  json rid = load(false);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "fw_version"}}), json({3, true}));
}

TEST_F(StoreService, WrongTypedDefaultsAreRefused) {
  // A number, a string that merely reads as an object, and an array: none is a map.
  for (const json& defaults : {json(5), json("{}"), json::array({1})}) {
    auto reply = call("load", {{"path", "settings.store"}, {"defaults", defaults}});
    EXPECT_FALSE(reply.ok) << defaults.dump();
    EXPECT_TRUE(reply.body.starts_with("invalid args `defaults` for command `plugin:store|load`: invalid type: "))
        << reply.body;
    EXPECT_TRUE(reply.body.ends_with("expected a map")) << reply.body;
    // A refused load leaves no store behind for the path.
    EXPECT_EQ(ok("get_store", {{"path", "settings.store"}}), nullptr) << "no store was made";
  }
  // reset goes back to the defaults given at load, here fw_version 0.
  json rid = ok("load", {{"path", "settings.store"}, {"defaults", {{"fw_version", 0}}}, {"autoSave", false}});
  EXPECT_EQ(ok("reset", {{"rid", rid}}), nullptr);
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "fw_version"}}), json({0, true}));
}

// Writes wait for each other, and each writes what the store holds when its turn comes: with
// one write held, an older and a newer save both write the newer content, so the file cannot
// end with the older one whatever order the two take.
TEST_F(StoreService, AWriteThatWaitedWritesTheNewestContent) {
  // Shared by the test and the write hook: whether the first write is held, whether the test
  // released it, and the file as it stood after each write.
  struct Hold {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    std::vector<std::string> written;  // the file after each write
  };
  auto hold = std::make_shared<Hold>();
  host::StoreServiceOptions options;
  // The hook runs once a write has put the file in place, so reading it shows what that write
  // left; the first call blocks inside the hook and keeps its write from completing.
  options.on_write = [hold, file = store_file()](const fs::path&, host::StoreWrite, Clock::time_point) {
    std::unique_lock lock(hold->mutex);
    hold->written.push_back(read_file(file));
    // Every write after the first returns at once.
    if (hold->written.size() > 1) return;
    // Still inside the first write: every other write waits for it.
    hold->holding = true;
    hold->changed.notify_all();
    // Held for up to ten seconds, or until the test releases it.
    hold->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold->released; });
  };
  service_ = host::make_store_service(std::move(options));
  json rid = load(false);
  // Starts a save without waiting for its reply, so several can be in flight.
  auto save = [&] { return host::testing::start_service_call(*service_, *app_, "plugin:store|save", {{"rid", rid}}); };
  ok("set", {{"rid", rid}, {"key", "v"}, {"value", "held"}});
  auto held = save();
  {
    std::unique_lock lock(hold->mutex);
    // The further saves start only once the first is known to be held.
    ASSERT_TRUE(hold->changed.wait_for(lock, std::chrono::seconds(10), [&] { return hold->holding; }));
  }
  ok("set", {{"rid", rid}, {"key", "v"}, {"value", "older"}});
  auto older = save();
  ok("set", {{"rid", rid}, {"key", "v"}, {"value", "newer"}});
  auto newer = save();
  {
    std::lock_guard lock(hold->mutex);
    // Set under the lock, so the hook's wait cannot miss the change.
    hold->released = true;
  }
  hold->changed.notify_all();
  // reply_of waits for each started call to finish.
  for (auto* reply : {&held, &older, &newer}) EXPECT_TRUE(host::testing::reply_of(*reply, "plugin:store|save").ok);

  const std::string newest = "{\n  \"v\": \"newer\"\n}";
  std::lock_guard lock(hold->mutex);
  ASSERT_EQ(hold->written.size(), 3u);
  EXPECT_EQ(hold->written[0], "{\n  \"v\": \"held\"\n}");
  // The older save wrote "newer" too: it wrote the store's content when its turn came, not as it
  // stood when it was called.
  EXPECT_EQ(hold->written[1], newest);
  EXPECT_EQ(hold->written[2], newest);
  EXPECT_EQ(read_file(store_file()), newest);
}

TEST_F(StoreService, KeepingAsideNeverReplacesAnEarlierKeptFile) {
  fs::create_directories(app_data_);
  // Two rounds, each with a new service so the file is read again, each with a file that does not
  // parse.
  for (const char* content : {"first {", "second {"}) {
    service_ = make();
    // The second round puts a new file at the store's path after the first was moved aside.
    std::ofstream(store_file(), std::ios::trunc) << content;
    ::testing::internal::CaptureStderr();
    load(false);
    ::testing::internal::GetCapturedStderr();
  }
  std::set<std::string> kept;
  // The folder then holds only the two kept copies; both contents survive, so the second copy got
  // a name of its own.
  for (const auto& entry : fs::directory_iterator(app_data_)) kept.insert(read_file(entry.path()));
  EXPECT_EQ(kept, (std::set<std::string>{"first {", "second {"}));
}

TEST_F(StoreService, StorePathStaysInTheDataFolder) {
  // A parent escape, an absolute path outside the data folder, an empty path and "." are all
  // refused.
  for (const char* path : {"../outside.store", "/tmp/outside.store", "", "."}) {
    auto reply = call("load", {{"path", path}, {"autoSave", true}});
    EXPECT_FALSE(reply.ok) << path;
  }
  EXPECT_FALSE(fs::exists(root_ / "outside.store"));
  // An absolute path inside the folder is the same store as the relative one.
  EXPECT_EQ(ok("load", {{"path", (app_data_ / "settings.store").string()}}), load());
}

// Three changes 20 ms apart: one write, exactly 100 ms after the third, and none before.
TEST_F(StoreService, RunOfChangesGivesOneWriteAfterTheLast) {
  service_ = make(true);
  json rid = load();
  for (int i = 0; i < 3; ++i) {
    // The first change is at the start, the others 20 ms and 40 ms later.
    if (i > 0) clock_->advance(std::chrono::milliseconds(20));
    ok("set", {{"rid", rid}, {"key", "k" + std::to_string(i)}, {"value", i}});
  }
  const Clock::time_point last_change = clock_->now();
  // 99 ms after the last change nothing is written: each change moved the pending write to 100 ms
  // after itself.
  clock_->advance(std::chrono::milliseconds(99));
  EXPECT_TRUE(writes_.snapshot().empty()) << "written before the delay after the last change";
  // At exactly 100 ms the one write runs; with changes at t, t+20 and t+40 it begins at t+140.
  clock_->advance(std::chrono::milliseconds(1));
  auto written = writes_.snapshot();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].why, host::StoreWrite::Automatic);
  EXPECT_EQ(written[0].at - last_change, std::chrono::milliseconds(100));
  EXPECT_EQ(host::read_store_file(store_file()), json({{"k0", 0}, {"k1", 1}, {"k2", 2}}));
  // Nothing else follows the one write.
  clock_->advance(std::chrono::hours(1));
  EXPECT_EQ(writes_.snapshot().size(), 1u);
}

// The real timer writes on its own thread, never before the delay.
TEST_F(StoreService, AutomaticWriteRunsOnTheSteadyClock) {
  json rid = load();
  // Taken before the change: the delay runs from inside `set`, not from its return.
  auto changed = Clock::now();
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // The real timer runs on its own thread, so this waits up to five seconds for the write.
  auto written = writes_.wait_for(1);
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].why, host::StoreWrite::Automatic);
  // At least 100 ms: the real timer may run late but never early.
  EXPECT_GE(written[0].at - changed, std::chrono::milliseconds(100));
  EXPECT_EQ(host::read_store_file(store_file()), json({{"k", 1}}));
}

// save writes at once, reported as a save, and the write the change had scheduled is dropped.
TEST_F(StoreService, SaveWritesAtOnceAndSettlesThePendingWrite) {
  service_ = make(true);
  json rid = load();
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  ok("save", {{"rid", rid}});
  auto written = writes_.snapshot();
  ASSERT_EQ(written.size(), 1u);
  EXPECT_EQ(written[0].why, host::StoreWrite::Save);
  // Nothing is left pending, so an hour later there is still one write.
  clock_->advance(std::chrono::hours(1));
  EXPECT_EQ(writes_.snapshot().size(), 1u);
}

// With autoSave false a change schedules nothing, so no file appears however far the clock moves.
TEST_F(StoreService, NoAutomaticWriteWhenTurnedOff) {
  service_ = make(true);
  json rid = load(false);
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  clock_->advance(std::chrono::hours(1));
  EXPECT_TRUE(writes_.snapshot().empty());
  EXPECT_FALSE(fs::exists(store_file()));
}

// A number of milliseconds is taken as it is; one that does not fit is refused, not wrapped.
// The values are the page's text, so those that are not negative arrive unsigned.
TEST_F(StoreService, AutoSaveNumbers) {
  struct Case {
    const char* value;
    std::optional<int> delay_ms;  // nothing: refused
  };
  // 2147483647, the largest 32-bit signed value, is taken and one more is refused;
  // 9223372036854775807 fits in 64 bits but not in 32, and 10000000000000000000 fits only
  // unsigned, so both are refused, as are negative, fractional and text values.
  const std::vector<Case> cases = {
      {"250", 250},
      {"0", 0},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      // 2^32 + 250 is 250 in 32 bits.
      {"4294967546", std::nullopt},
      {"9223372036854775807", std::nullopt},
      {"10000000000000000000", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {R"("100")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    service_ = make(true);
    // Each case starts with an empty write log.
    writes_.entries.clear();
    // page_json reads the value's text as the page sends it, so large numbers arrive as unsigned
    // integers.
    auto reply = call("load", {{"path", "settings.store"}, {"autoSave", host::testing::page_json(c.value)}});
    if (!c.delay_ms) {
      EXPECT_FALSE(reply.ok);
      EXPECT_TRUE(reply.body.starts_with("invalid args `autoSave` for command `plugin:store|load`: ")) << reply.body;
      continue;
    }
    ASSERT_TRUE(reply.ok) << reply.body;
    ok("set", {{"rid", reply.json()}, {"key", "k"}, {"value", 1}});
    // For a delay of 250, 249 ms pass with no write and the next millisecond brings it; a delay of
    // 0 has no earlier moment to check.
    if (*c.delay_ms > 0) {
      clock_->advance(std::chrono::milliseconds(*c.delay_ms - 1));
      EXPECT_TRUE(writes_.snapshot().empty());
    }
    // With a delay of 0 the write is due at the change itself and runs on this first advance.
    clock_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(writes_.snapshot().size(), 1u);
  }
}

// At exit each loaded store is written, even with autoSave off, including one whose subfolder does
// not exist yet.
TEST_F(StoreService, WritesEveryLoadedStoreAtExit) {
  json rid = load(false);
  json other = ok("load", {{"path", "other/second.store"}, {"autoSave", false}});
  ok("set", {{"rid", rid}, {"key", "fw_version"}, {"value", 3}});
  ok("set", {{"rid", other}, {"key", "x"}, {"value", true}});
  service_->on_exit(*app_);
  EXPECT_EQ(read_file(store_file()), "{\n  \"fw_version\": 3\n}");
  // The subfolder other was created for the second store.
  EXPECT_EQ(host::read_store_file(app_data_ / "other/second.store"), json({{"x", true}}));
  EXPECT_EQ(writes_.snapshot().size(), 2u);
}

TEST_F(StoreService, ExitWriteFailureIsLogged) {
  json rid = ok("load", {{"path", "blocked/settings.store"}, {"autoSave", false}});
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", 1}});
  // A file where the folder should be makes the write fail, even for root.
  fs::create_directories(app_data_);
  // A file named blocked stands where the folder for the store would have to be made.
  std::ofstream(app_data_ / "blocked") << "x";
  ::testing::internal::CaptureStderr();
  service_->on_exit(*app_);
  std::string logged = ::testing::internal::GetCapturedStderr();
  // The log names the store's full path before the error text.
  std::string expected = "failed to save store " + (app_data_ / "blocked/settings.store").string() + " with error ";
  EXPECT_NE(logged.find(expected), std::string::npos) << logged;
  EXPECT_NE(logged.find("[ERROR]"), std::string::npos) << logged;
}

// Each round has kill_writer_midway run a writer of numbered versions and stop it, then checks
// that the file read back is one complete version.
TEST(StoreFile, KilledWriterAlwaysLeavesACompleteFile) {
  const host::testing::ScratchDir folder;
  fs::path target = folder / "settings.store";
  for (int round = 0; round < 20; ++round) {
    host::testing::kill_writer_midway(
        [&](int i) {
          // Each version's padding length follows from its number, so a cut file cannot pass.
          json content = {{"n", i}, {"pad", std::string((1 << 18) + i, static_cast<char>('a' + i % 26))}};
          return host::write_store_file(target, content).ok();
        },
        3, static_cast<useconds_t>(700 * (round % 6)));
    // A fatal failure inside the helper does not end this test by itself, so it is checked here.
    if (::testing::Test::HasFatalFailure()) return;

    auto content = host::read_store_file(target);
    // read_store_file gives no value for a file that does not parse, so a cut file fails here with
    // its size shown.
    ASSERT_TRUE(content.has_value()) << "round " << round << ": " << read_file(target).size() << " bytes";
    int n = (*content)["n"];
    EXPECT_GE(n, 2);
    // The padding must match the version number, so a file mixing two versions fails as well.
    EXPECT_EQ((*content)["pad"], std::string((1 << 18) + n, 'a' + n % 26)) << "round " << round;
  }
}

}  // namespace
