// The "updater" service through the host's interface: configuration, check, and the install
// up to the installer's start and the end of the process.
#include <gtest/gtest.h>

#include <future>

#include "host/services/updater/updater_service.hh"
#include "tests/native/services/updater/support.hh"
#include "tests/native/support/call_service.hh"

namespace {

using namespace updater_test;
using host::testing::Reply;
using nlohmann::json;

// Records one requested installer launch: the command that was built and the path of the installer
// file.
struct StartedInstaller {
  host::updater::InstallerCommand command;
  fs::path installer;
};

// Per test, the fixture provides an HTTPS server, a scratch directory split into "data" and "tmp",
// a fake app whose context carries the package and updater settings, and a service whose platform
// hooks read and write the fixture fields below.
class UpdaterService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new ScratchDir();
    key_ = new MinisignKey(keys_->path() / "release");
    other_ = new MinisignKey(keys_->path() / "other");
  }
  static void TearDownTestSuite() {
    delete other_;
    delete key_;
    delete keys_;
  }

  void SetUp() override {
    // "tmp" must exist before the service runs, since the temp_dir hook returns it and
    // update_folders() lists it.
    fs::create_directories(temp_.path() / "tmp");
    app_ = std::make_unique<host::testing::FakeAppHandle>(temp_.path() / "data", temp_.path() / "tmp");
    auto& context = app_->mutable_context();
    context.product_name = "Tilvex Pinball";
    context.package.name = "Tilvex Pinball";
    context.package.version = {1, 0, 7, "", ""};
    context.package.version_text = "1.0.7";
    // The service is given the test CA file, so it accepts the local HTTPS server's certificate.
    context.updater_ca_file = TestPki::get().ca_cert.string();
    // The default settings use one endpoint with the version placeholder, the release key, and
    // basicUi mode, which adds no NSIS mode switch.
    context.plugins = json{{"updater",
                            {{"endpoints", {server_.url("/launcher/update/{{current_version}}")}},
                             {"pubkey", key_->public_key_base64()},
                             {"windows", {{"installMode", "basicUi"}}}}}};
  }

  void TearDown() override {
    service_.reset();  // its unanswered install call goes first
  }

  std::unique_ptr<host::Service> make_service() {
    host::updater::UpdaterPlatform platform;
    // The hooks capture `this` and read the fixture fields at call time, so values set after the
    // service is built still reach it.
    platform.launcher_arguments = [this] { return launcher_arguments_; };
    platform.environment = [this](const std::string& name) -> std::optional<std::string> {
      auto it = environment_.find(name);
      if (it == environment_.end()) return std::nullopt;
      return it->second;
    };
    platform.temp_dir = [this]() -> host::Result<fs::path> { return temp_.path() / "tmp"; };
    // Each attempt is recorded before the failure decision, so a failed start still shows up in
    // started(); the lock pairs with the one in started().
    platform.start_installer = [this](const host::updater::InstallerCommand& command,
                                      const fs::path& installer) -> host::Result<void> {
      std::lock_guard lock(mutex_);
      started_.push_back({command, installer});
      if (fail_start_) return host::fail("no application is registered for this file");
      return {};
    };
    auto service = host::updater::make_updater_service(std::move(platform));
    service->setup(*app_);
    return service;
  }

  // The service is built on first use and then reused, so context edits must come before the first
  // call; tests that need other settings build it again themselves.
  host::Service& service() {
    if (!service_) service_ = make_service();
    return *service_;
  }

  // Every command gets the "plugin:updater|" prefix, and the reply is returned to the caller.
  Reply call(const std::string& command, json args) {
    return host::testing::call_service(service(), *app_, "plugin:updater|" + command, std::move(args));
  }

  // Starts a call that may never be answered: the install ends the process instead.
  std::future<Reply> start(const std::string& command, json args) {
    // The promise is shared because the responder holds its own copy of the lambda. The responder
    // may run after start() returns, or never, which leaves the future waiting.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    host::Invoke invoke;
    invoke.command = "plugin:updater|" + command;
    invoke.args = std::move(args);
    invoke.responder = host::Responder([promise](bool ok, const std::string& body) {
      promise->set_value(Reply{ok, body});
    });
    // A true return means the service took the command; its reply, if any, comes later through the
    // responder.
    EXPECT_TRUE(service().handle(command, invoke, {}, *app_));
    return future;
  }

  // Offers `bundle` as release 1.0.8, signed by `signer`.
  void offer(const std::string& bundle, const MinisignKey& signer, bool chunked = false, bool legacy = false) {
    // The signature is computed once and captured by value. The release route lives at the current
    // version's path and lists only windows-x86_64, pointing at /bundle.
    const std::string signature = signer.sign(bundle, legacy);
    server_.route("/launcher/update/1.0.7", [this, signature](const httplib::Request&, httplib::Response& response) {
      json document = {
          {"version", "v1.0.8"},
          {"notes", "Faster table loading"},
          {"pub_date", "2024-06-01T08:30:00Z"},
          {"platforms", {{"windows-x86_64", {{"url", server_.url("/bundle")}, {"signature", signature}}}}}};
      response.set_content(document.dump(), "application/json");
    });
    // When chunked, no length is announced and pieces are at most 8192 bytes. Otherwise the full
    // length is declared and each provider call writes at most 8192 bytes, so a large bundle
    // arrives in many pieces either way.
    server_.route("/bundle", [bundle, chunked](const httplib::Request&, httplib::Response& response) {
      auto shared = std::make_shared<std::string>(bundle);
      if (chunked) {
        response.set_chunked_content_provider(
            "application/octet-stream", [shared](std::size_t offset, httplib::DataSink& sink) {
              if (offset < shared->size())
                sink.write(shared->data() + offset, std::min<std::size_t>(8192, shared->size() - offset));
              else sink.done();
              return true;
            });
      } else {
        response.set_content_provider(shared->size(), "application/octet-stream",
                                      [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                        sink.write(shared->data() + offset, std::min<std::size_t>(length, 8192));
                                        return true;
                                      });
      }
    });
  }

  // Runs a check that must find an update, and returns the resource id that download_and_install
  // needs.
  std::uint64_t check_rid() {
    auto reply = call("check", json::object());
    EXPECT_TRUE(reply.ok) << reply.body;
    auto body = reply.json();
    EXPECT_TRUE(body["available"].get<bool>());
    return body["rid"].get<std::uint64_t>();
  }

  // Collects the messages on one channel in order, and checks that each message's index is greater
  // than the previous one's.
  std::vector<json> events_on(std::uint64_t channel) {
    std::vector<json> out;
    std::uint64_t last = 0;
    for (const auto& message : app_->messages()) {
      if (message.channel != channel) continue;
      if (!out.empty()) {
        EXPECT_GT(message.index, last);
      }
      last = message.index;
      out.push_back(json::parse(message.json));
    }
    return out;
  }

  // A copy is taken under the lock, so the caller can read it while an install is still running.
  std::vector<StartedInstaller> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

  // Tests compare this count before and after a call to tell whether a step left files behind.
  std::vector<fs::path> update_folders() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(temp_.path() / "tmp")) out.push_back(entry.path());
    return out;
  }

  // The file is padded to at least 200 * 1024 = 204800 bytes, which is 25 or more pieces of 8192
  // bytes, so progress must span several chunks.
  static std::string big_installer() {
    std::string bytes = nsis_bytes();
    for (int i = 0; bytes.size() < 200 * 1024; ++i) bytes += static_cast<char>(i * 31 + 7);
    return bytes;
  }

  static inline ScratchDir* keys_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;

  HttpsServer server_;
  ScratchDir temp_;
  std::unique_ptr<host::testing::FakeAppHandle> app_;
  std::vector<std::string> launcher_arguments_;
  std::map<std::string, std::string> environment_;
  // Makes start_installer fail after it has recorded the attempt.
  bool fail_start_ = false;
  std::mutex mutex_;
  std::vector<StartedInstaller> started_;
  std::unique_ptr<host::Service> service_;
};

// An endpoint that is not https is refused unless dangerousInsecureTransportProtocol is true, and
// one bad entry in the list is enough. A missing pubkey and an unknown installMode are refused
// too.
TEST_F(UpdaterService, TheConfigurationIsCheckedAtSetup) {
  server_.route("/launcher/update/1.0.7", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  struct Case {
    json settings;
    std::string error;  // empty: accepted
  };
  const std::string secure = "The configured updater endpoint must use a secure protocol like `https`.";
  const std::string key = key_->public_key_base64();
  const std::string local = server_.url("/launcher/update/{{current_version}}");
  // Nothing listens on port 1, so an accepted plain endpoint fails in transport.
  const std::string plain = "http://127.0.0.1:1/launcher/update/{{current_version}}";  // nothing listens there
  const std::vector<Case> cases = {
      {{{"endpoints", {plain}}, {"pubkey", key}}, secure},
      {{{"endpoints", {local, "ftp://updates.example/"}}, {"pubkey", key}}, secure},
      {{{"endpoints", {plain}}, {"pubkey", key}, {"dangerousInsecureTransportProtocol", false}}, secure},
      {{{"endpoints", {plain}}, {"pubkey", key}, {"dangerousInsecureTransportProtocol", true}}, ""},
      {{{"endpoints", {local}}, {"pubkey", key}}, ""},
      {{{"endpoints", {local}}},
       "invalid updater configuration: `pubkey` must be the base64 text of the update public key"},
      {{{"endpoints", {local}}, {"pubkey", key}, {"windows", {{"installMode", "silent"}}}},
       "invalid updater configuration: unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive`"},
  };
  for (const auto& c : cases) {
    // Each case replaces the settings and builds a fresh service, since the service is set up when
    // it is made.
    app_->mutable_context().plugins = json{{"updater", c.settings}};
    service_ = make_service();
    auto reply = call("check", json::object());
    if (c.error.empty()) {
      // Accepted: the check runs; the plain endpoint then fails in the transport only.
      if (c.settings["endpoints"][0] == local) {
        EXPECT_TRUE(reply.ok) << reply.body;
      } else {
        ASSERT_FALSE(reply.ok);
        EXPECT_TRUE(reply.body.starts_with("error sending request for url (http://127.0.0.1:1/")) << reply.body;
      }
    } else {
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.body, c.error) << c.settings.dump();
      // The same configuration error answers download_and_install, so bad settings block both
      // commands.
      auto install = call("download_and_install", {{"rid", 1}, {"onEvent", "__CHANNEL__:1"}});
      EXPECT_EQ(install.body, c.error);
    }
  }
}

TEST_F(UpdaterService, CheckReplies) {
  server_.route("/launcher/update/1.0.7", [](const httplib::Request&, httplib::Response& r) { r.status = 204; });
  auto none = call("check", json::object());
  ASSERT_TRUE(none.ok) << none.body;
  // A 204 answer means no update: the id, date and body are null, and the version equals the
  // current one.
  EXPECT_EQ(none.json(), (json{{"rid", nullptr},
                               {"available", false},
                               {"currentVersion", "1.0.7"},
                               {"version", "1.0.7"},
                               {"date", nullptr},
                               {"body", nullptr}}));

  offer(nsis_bytes(), *key_);
  auto found = call("check", json::object());
  ASSERT_TRUE(found.ok) << found.body;
  auto body = found.json();
  ASSERT_TRUE(body["rid"].is_number_unsigned());
  // The id is a fresh number, so it is removed before the fixed fields are compared.
  body.erase("rid");
  EXPECT_EQ(body, (json{{"available", true},
                        {"currentVersion", "1.0.7"},
                        {"version", "1.0.8"},
                        {"date", "2024-06-01T08:30:00Z"},
                        {"body", "Faster table loading"}}));

  auto requests = server_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().headers["user-agent"], "tilvex-updater/1.0.0");
  EXPECT_EQ(requests.back().headers["accept"], "application/json");
}

TEST_F(UpdaterService, CheckArgumentsAreRead) {
  offer(nsis_bytes(), *key_);
  // This route answers 204 only when X-Beta is "yes" and 500 otherwise, so a successful reply
  // proves the caller's header was sent.
  server_.route("/launcher/update/1.0.7", [](const httplib::Request& request, httplib::Response& r) {
    r.status = request.get_header_value("X-Beta") == "yes" ? 204 : 500;
  });
  auto with_header = call("check", {{"headers", {{"X-Beta", "yes"}}}, {"timeout", 30000}});
  ASSERT_TRUE(with_header.ok) << with_header.body;
  EXPECT_FALSE(with_header.json()["available"].get<bool>());

  struct Case {
    json args;
    std::string error_start;
  };
  // Only message prefixes are compared; the proxy case leaves the parser's detail unchecked.
  for (const auto& c : std::vector<Case>{
           {{{"headers", {{"X-Evil", "a\r\nInjected: 1"}}}},
            "invalid args `headers` for command `plugin:updater|check`: `X-Evil` is not a valid header"},
           {{{"headers", {{"X-Beta", 1}}}},
            "invalid args `headers` for command `plugin:updater|check`: `X-Beta`: invalid type: integer `1`, expected "
            "a string"},
           {{{"headers", "X-Beta: yes"}},
            "invalid args `headers` for command `plugin:updater|check`: invalid type: string \"X-Beta: yes\", "
            "expected a map of header names to values"},
           {{{"timeout", -5}},
            "invalid args `timeout` for command `plugin:updater|check`: invalid value: integer `-5`, expected an "
            "integer from 0 to 2147483647 milliseconds"},
           {{{"timeout", "30"}},
            "invalid args `timeout` for command `plugin:updater|check`: invalid type: string \"30\", expected "
            "milliseconds"},
           {{{"proxy", "not a proxy address"}}, "invalid args `proxy` for command `plugin:updater|check`: "},
           {{{"target", 5}},
            "invalid args `target` for command `plugin:updater|check`: invalid type: integer `5`, expected a "
            "string"}}) {
    auto reply = call("check", c.args);
    ASSERT_FALSE(reply.ok) << c.args.dump();
    EXPECT_TRUE(reply.body.starts_with(c.error_start)) << reply.body;
  }

  // The caller's platform key replaces windows-x86_64.
  offer(nsis_bytes(), *key_);
  auto other = call("check", {{"target", "linux-x86_64"}});
  ASSERT_FALSE(other.ok);
  EXPECT_EQ(other.body, "the platform `linux-x86_64` was not found on the response `platforms` object");
}

// The caller's time limit bounds both commands' requests: routes that answer only after 3 s
// (or when the test ends) fail a call with a limit of 300 ms.
TEST_F(UpdaterService, TheCallersTimeoutIsApplied) {
  // The routes block until open() or 3 s; opening the gate after the calls lets the server's
  // handlers return before teardown.
  auto gate = std::make_shared<AnswerGate>();
  auto slow = [gate](const httplib::Request&, httplib::Response& response) {
    gate->wait(std::chrono::seconds(3));
    response.set_content(nsis_bytes(), "application/octet-stream");
  };
  offer(nsis_bytes(), *key_);
  // The id is fetched while the routes still answer quickly; only then are both routes made slow.
  const auto rid = check_rid();
  server_.route("/bundle", slow);
  server_.route("/launcher/update/1.0.7", slow);
  struct Case {
    std::string command;
    json args;
  };
  const std::vector<Case> cases = {
      {"check", {{"timeout", 300}}},
      {"download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:9"}, {"timeout", 300}}},
  };
  std::vector<Reply> replies;
  replies.reserve(cases.size());
  // Calls return their reply, so each one must fail on its own 300 ms limit while the gate is
  // still shut.
  for (const auto& c : cases) replies.push_back(call(c.command, c.args));
  gate->open();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_FALSE(replies[i].ok) << cases[i].command;
    // "imed out" matches both "timed out" and "Timed out".
    EXPECT_NE(replies[i].body.find("imed out"), std::string::npos) << cases[i].command << ": " << replies[i].body;
  }
  // A timed-out download starts no installer and does not end the process.
  EXPECT_TRUE(started().empty());
  EXPECT_FALSE(app_->exit_code.has_value());
}

TEST_F(UpdaterService, InstallsAVerifiedInstallerAndEndsTheProcess) {
  const std::string bundle = big_installer();
  offer(bundle, *key_);
  // These launcher arguments must reappear after /UPDATE /ARGS in the NSIS command.
  launcher_arguments_ = {"--table", "Medieval Madness.vpx"};
  const auto rid = check_rid();

  auto reply = start("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
  // Waits up to 30 s for the fake app to be told to exit, and requires exit code 0.
  ASSERT_EQ(app_->wait_for_exit(std::chrono::seconds(30)), 0);
  // No reply: the page must not go on to restart the launcher.
  EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  auto runs = started();
  ASSERT_EQ(runs.size(), 1u);
  const auto& run = runs[0];
  // Exactly one update folder is created; its name starts with the product, the version and
  // "-updater-".
  auto folders = update_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(run.installer, folders[0] / "Tilvex Pinball-1.0.8-installer.exe");
  EXPECT_TRUE(run.installer.parent_path().filename().string().starts_with("Tilvex Pinball-1.0.8-updater-"))
      << run.installer;
  EXPECT_EQ(read_file(run.installer), bundle);
  EXPECT_EQ(run.command.program, run.installer.string());
  EXPECT_EQ(run.command.arguments, (std::vector<std::string>{"/UPDATE", "/ARGS", "--table", "Medieval Madness.vpx"}));
  EXPECT_EQ(run.command.parameters, "/UPDATE /ARGS --table \"Medieval Madness.vpx\"");

  // Progress: Started with the announced size, one Progress per chunk, Finished last.
  auto events = events_on(7);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", bundle.size()}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
  std::size_t total = 0;
  // Each event between the first and the last must be a Progress event with only "event" and
  // "data" keys, and their chunk lengths must add up to the bundle size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "Progress") << events[i].dump();
    ASSERT_EQ(events[i].size(), 2u);
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_GT(events.size(), 3u);  // 200 KiB arrive in more than one chunk
  EXPECT_EQ(total, bundle.size());

  auto requests = server_.requests();
  // The last request must be the download, sent with binary Accept and the fixed user agent.
  ASSERT_EQ(requests.back().path, "/bundle");
  EXPECT_EQ(requests.back().headers["accept"], "application/octet-stream");
  EXPECT_EQ(requests.back().headers["user-agent"], "tilvex-updater/1.0.0");
}

// A zip holding one package is unpacked, and the package is run through msiexec, found from
// SYSTEMROOT in the environment hook.
TEST_F(UpdaterService, AZipHoldingAPackageIsInstalledWithMsiexec) {
  const std::string package = msi_bytes();
  // Legacy signatures are accepted as well.
  const std::string bundle = make_zip({{"Tilvex Pinball_1.0.8_x64_en-US.msi", package}});
  offer(bundle, *key_, /*chunked=*/true, /*legacy=*/true);
  environment_["SYSTEMROOT"] = "C:\\Windows";
  const auto rid = check_rid();
  auto reply = start("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:3"}});
  ASSERT_EQ(app_->wait_for_exit(std::chrono::seconds(30)), 0);

  auto runs = started();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].installer.filename(), "Tilvex Pinball_1.0.8_x64_en-US.msi");
  EXPECT_EQ(read_file(runs[0].installer), package);
  EXPECT_EQ(runs[0].command.program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(runs[0].command.arguments,
            (std::vector<std::string>{"/i", runs[0].installer.string(), "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True",
                                      "LAUNCHAPPARGS=\"\""}));
  EXPECT_EQ(runs[0].command.parameters,
            "/i \"" + runs[0].installer.string() + "\" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  // Without Content-Length the size is unknown.
  auto events = events_on(3);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", nullptr}}}}));
  EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
}

// A failing start_installer still ends the process with code 0, after exactly one recorded
// attempt.
TEST_F(UpdaterService, AFailedStartOfTheInstallerStillEndsTheProcess) {
  offer(nsis_bytes(), *key_);
  fail_start_ = true;
  auto reply = start("download_and_install", {{"rid", check_rid()}, {"onEvent", "__CHANNEL__:1"}});
  EXPECT_EQ(app_->wait_for_exit(std::chrono::seconds(30)), 0);
  EXPECT_EQ(started().size(), 1u);
}

// Each failing step must answer with its exact message, start nothing and not end the process.
// Only the zip case leaves a new folder, because extraction comes before the search for the
// installer.
TEST_F(UpdaterService, NothingIsWrittenOrStartedWhenAStepFails) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"another key", [&] { offer(nsis_bytes(), *other_); },
       "the update was signed with another key: the key ids of the signature and the public key differ"},
      {"tampered bundle",
       [&] {
         offer(nsis_bytes(), *key_);
         server_.route("/bundle", [](const httplib::Request&, httplib::Response& r) {
           r.set_content(nsis_bytes("tampered"), "application/octet-stream");
         });
       },
       "the signature of the update does not verify with the update public key"},
      {"download 404",
       [&] {
         offer(nsis_bytes(), *key_);
         server_.route("/bundle", [](const httplib::Request&, httplib::Response& r) { r.status = 404; });
       },
       "Download request failed with status: 404 Not Found"},
      {"not an installer", [&] { offer("plain text, signed", *key_); }, "invalid updater binary format"},
      {"zip without installer",
       [&] {
         offer(make_zip({{"readme.txt", "x"}}), *key_);
       },
       "binary for the current target not found in the archive"},
  };
  // Each case gets its own channel, 101 and up after the pre-increment, so events from earlier
  // cases are not counted.
  std::uint64_t channel = 100;
  for (const auto& c : cases) {
    c.arrange();
    const auto rid = check_rid();
    const auto folders_before = update_folders().size();
    auto reply = call("download_and_install", {{"rid", rid}, {"onEvent", "__CHANNEL__:" + std::to_string(++channel)}});
    EXPECT_FALSE(reply.ok) << c.what;
    EXPECT_EQ(reply.body, c.error) << c.what;
    EXPECT_TRUE(started().empty()) << c.what;
    EXPECT_FALSE(app_->exit_code.has_value()) << c.what;
    if (std::string(c.what) == "zip without installer") {
      EXPECT_EQ(update_folders().size(), folders_before + 1);  // extracted before the search
    } else {
      EXPECT_EQ(update_folders().size(), folders_before) << c.what;
    }
    if (std::string(c.what) == "download 404") {
      // A 404 fails before any event is sent, not even Started.
      EXPECT_TRUE(events_on(channel).empty());
    }
  }
}

TEST_F(UpdaterService, InstallArgumentsAreRead) {
  offer(nsis_bytes(), *key_);
  const auto rid = check_rid();
  struct Case {
    json args;
    std::string error_start;
  };
  // Covers a missing or non-numeric rid, a missing onEvent or one not of the "__CHANNEL__:n" form,
  // a header name with a space, and an id the check never issued.
  for (const auto& c : std::vector<Case>{
           {{{"onEvent", "__CHANNEL__:1"}}, "invalid args `rid` for command `plugin:updater|download_and_install`"},
           {{{"rid", "one"}, {"onEvent", "__CHANNEL__:1"}},
            "invalid args `rid` for command `plugin:updater|download_and_install`"},
           {{{"rid", rid}}, "invalid args `onEvent` for command `plugin:updater|download_and_install`"},
           {{{"rid", rid}, {"onEvent", "channel 1"}},
            "invalid args `onEvent` for command `plugin:updater|download_and_install`"},
           {{{"rid", rid}, {"onEvent", "__CHANNEL__:1"}, {"headers", {{"Bad Name", "x"}}}},
            "invalid args `headers` for command `plugin:updater|download_and_install`"},
           {{{"rid", rid + 1000}, {"onEvent", "__CHANNEL__:1"}}, "resource id "}}) {
    auto reply = call("download_and_install", c.args);
    ASSERT_FALSE(reply.ok) << c.args.dump();
    EXPECT_TRUE(reply.body.starts_with(c.error_start)) << reply.body;
  }
  // No argument error may reach the installer start.
  EXPECT_TRUE(started().empty());
}

}  // namespace
