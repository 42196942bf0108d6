// The download service against a real HTTP server on loopback.
#include "host/services/upload/upload_service.hh"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/services/upload/download.hh"
#include "tests/native/support/call_service.hh"
#include "tests/native/support/fake_app_handle.hh"
#include "tests/native/support/loopback_http.hh"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using host::testing::byte_pattern;
using host::testing::names_in;
using host::testing::read_file;

// 3,145,728 + 12,345 = 3,158,073 bytes, which /chunked sends as 31 pieces of 100,000 bytes plus a
// final 58,073.
const std::size_t kBodySize = 3 * 1024 * 1024 + 12345;  // several chunks and an odd tail

class Server {
 public:
  Server() : body_(byte_pattern(kBodySize)) {
    auto& routes = http_.routes();
    // Only /fixed records headers, and /moved redirects here, so last_headers() reflects the most
    // recent request that reached this route.
    routes.Get("/fixed", [this](const httplib::Request& request, httplib::Response& response) {
      record(request);
      response.set_content(body_, "application/octet-stream");
    });
    // No length: the reply is sent in chunked transfer encoding.
    routes.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            // The provider is called again with an offset that has grown by what was written;
            // done() ends the chunked stream once the whole body is out.
            if (offset >= body_.size()) {
              sink.done();
              return true;
            }
            std::size_t piece = std::min<std::size_t>(100 * 1000, body_.size() - offset);
            return sink.write(body_.data() + offset, piece);
          });
    });
    // Pauses between pieces, longer than the service gathers a chunk: several chunks arrive.
    routes.Get("/trickle", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider(
          "application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
            if (offset >= body_.size()) {
              sink.done();
              return true;
            }
            // The first piece goes at once, and each later one waits kChunkIntervalMs + 30 ms.
            // With 700,000-byte pieces the body takes 5 pieces (4 × 700,000 + 358,073), so 4
            // pauses.
            if (offset > 0) std::this_thread::sleep_for(std::chrono::milliseconds(host::upload::kChunkIntervalMs + 30));
            std::size_t piece = std::min<std::size_t>(700 * 1000, body_.size() - offset);
            return sink.write(body_.data() + offset, piece);
          });
    });
    routes.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("", "application/octet-stream");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("no such table", "text/plain");
    });
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/fixed"); });
    // Announces the whole body, sends a quarter, then closes the connection.
    routes.Get("/dropped", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call writes the first quarter (3,158,073 / 4 =
                                      // 789,518 bytes). The next call starts at that offset and
                                      // returns false, which drops the connection short of the
                                      // announced length.
                                      if (offset >= body_.size() / 4) return false;
                                      return sink.write(body_.data() + offset, body_.size() / 4);
                                    });
    });
    // Trickles for a long time, so that a test can end the application meanwhile.
    routes.Get("/slow", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](std::size_t offset, httplib::DataSink& sink) {
                                              // Signals the test once the first piece is asked
                                              // for, so the transfer is known to be running.
                                              if (offset == 0) slow_started_.set_value();
                                              // It sends the same first 70 KiB every 20 ms until
                                              // 64 MiB have gone, which is 937 pieces and about 19
                                              // seconds.
                                              if (offset >= 64 * 1024 * 1024) {
                                                sink.done();
                                                return true;
                                              }
                                              std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                              return sink.write(body_.data(), 70 * 1024);
                                            });
    });
    // Announces 4 MiB, sends the first N bytes at once, then holds the connection until released.
    routes.Get(R"(/held/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      // matches[1] is the digit group of the path, the number of bytes sent before holding.
      const std::size_t head = std::stoul(request.matches[1]);
      response.set_content_provider(kHeldSize, "application/octet-stream",
                                    [this, head](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      // The first call sends `head` bytes at once. The next call
                                      // blocks until release_held() and then returns false,
                                      // dropping the connection short of kHeldSize.
                                      if (offset == 0) return sink.write(held_body_.data(), head);
                                      std::unique_lock lock(mutex_);
                                      released_.wait(lock, [this] { return release_; });
                                      return false;
                                    });
    });
    http_.start();
  }
  // This wakes any held provider so that http_, destroyed right after this body as the
  // last-declared member, can stop its threads.
  ~Server() { release_held(); }

  std::string url(const std::string& path) const { return http_.url(path); }
  const std::string& body() const { return body_; }
  httplib::Headers last_headers() {
    std::lock_guard lock(mutex_);
    return last_headers_;
  }
  // A promise gives its future only once, so this may be called once per Server.
  std::future<void> slow_started() { return slow_started_.get_future(); }
  void release_held() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  static constexpr std::size_t kHeldSize = 4 * 1024 * 1024;

 private:
  void record(const httplib::Request& request) {
    std::lock_guard lock(mutex_);
    last_headers_ = request.headers;
  }

  std::string body_;
  std::mutex mutex_;
  httplib::Headers last_headers_;
  std::promise<void> slow_started_;
  std::string held_body_ = byte_pattern(kHeldSize);
  std::condition_variable released_;
  bool release_ = false;
  host::testing::LoopbackHttp http_;  // last: it stops before what its handlers use goes
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.empty());
    app_ = std::make_unique<host::testing::FakeAppHandle>(folder_ / "appdata");
    service_ = host::make_upload_service();
  }
  void TearDown() override { app_.reset(); }

  host::testing::Reply download(const std::string& url, const fs::path& destination,
                                const json& extra = json::object()) {
    // These are the default arguments: onProgress names channel 7, the one progress() checks.
    // update() replaces whole top-level keys with those in `extra`.
    json args = {{"id", 1234567},
                 {"url", url},
                 {"filePath", destination.string()},
                 {"headers", json::object()},
                 {"onProgress", "__CHANNEL__:7"}};
    args.update(extra);
    return host::testing::call_service(*service_, *app_, "plugin:upload|download", args);
  }

  std::vector<json> progress() {
    std::vector<json> messages;
    // Message indexes must rise strictly; the first message only sets the starting point.
    std::uint64_t last_index = 0;
    bool first = true;
    for (const auto& message : app_->messages()) {
      EXPECT_EQ(message.channel, 7u);
      if (!first) {
        EXPECT_GT(message.index, last_index) << "channel messages out of order";
      }
      first = false;
      last_index = message.index;
      messages.push_back(json::parse(message.json));
    }
    return messages;
  }

  // Declared first, so it is destroyed last, after the service and the application that may still
  // be talking to it.
  Server server_;
  host::testing::ScratchDir scratch_;
  // This binds to scratch_'s path, which is valid because scratch_ is declared, and so built,
  // before it.
  const fs::path& folder_ = scratch_.path();
  std::unique_ptr<host::testing::FakeAppHandle> app_;
  std::unique_ptr<host::Service> service_;
};

struct BodyCase {
  const char* path;
  bool announces_length;
  // The lowest number of progress messages the path must produce; /trickle's pauses force at least
  // 3.
  std::size_t min_messages;
};

class DownloadBodyTest : public DownloadTest, public ::testing::WithParamInterface<BodyCase> {};

// The whole body lands in the file, and the progress messages add up: each chunk's bytes,
// the running sum, the announced total (or 0), all whole numbers, in order.
TEST_P(DownloadBodyTest, WritesTheBodyWithOrderedProgress) {
  auto destination = folder_ / "table.vpx";
  auto reply = download(server_.url(GetParam().path), destination);
  ASSERT_TRUE(reply.ok) << reply.body;
  // A successful download resolves with null.
  EXPECT_EQ(reply.json(), nullptr);
  EXPECT_EQ(read_file(destination), server_.body());
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"table.vpx"})) << "a temporary file was left behind";

  auto messages = progress();
  ASSERT_GE(messages.size(), GetParam().min_messages);
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const auto& message = messages[i];
    for (const char* key : {"progress", "progressTotal", "total", "transferSpeed"})
      ASSERT_TRUE(message.at(key).is_number_unsigned()) << key << " in " << message.dump();
    auto chunk = message["progress"].get<std::uint64_t>();
    sum += chunk;
    EXPECT_EQ(message["progressTotal"].get<std::uint64_t>(), sum);
    EXPECT_EQ(message["total"].get<std::uint64_t>(), GetParam().announces_length ? kBodySize : 0u);
    // Each chunk may exceed kMaxChunk by at most 512 KiB of slack.
    EXPECT_LE(chunk, host::upload::kMaxChunk + 512 * 1024);
  }
  EXPECT_EQ(sum, kBodySize);

  // Only the last chunk, or one sent because the transfer held back, may be small: the page is
  // not sent one message per network read.
  std::vector<host::upload::DownloadProgress> chunks;
  // A direct download_file call exposes each chunk's after_stall flag, which the test needs to
  // tell deliberate small chunks from accidental ones.
  host::upload::DownloadRequest request{server_.url(GetParam().path), folder_ / "again.vpx", "", ""};
  ASSERT_TRUE(host::upload::download_file(request, [&](const auto& chunk) { chunks.push_back(chunk); }).ok());
  // `i + 1 < size` leaves out the last chunk, which may be any size.
  for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
    if (!chunks[i].after_stall) {
      EXPECT_GE(chunks[i].progress, host::upload::kMinChunk) << "chunk " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Bodies, DownloadBodyTest,
                         ::testing::Values(BodyCase{"/fixed", true, 1}, BodyCase{"/chunked", false, 1},
                                           BodyCase{"/trickle", false, 3}, BodyCase{"/moved", true, 1}),
                         [](const auto& info) { return std::string(info.param.path + 1); });

TEST_F(DownloadTest, ReplacesAnExistingFileAndSendsNoHeaderOfThePage) {
  auto destination = folder_ / "update.tfwu";
  // A file already at the destination must end up holding exactly the new body.
  std::ofstream(destination) << "an older download that is much longer than nothing";
  auto reply = download(server_.url("/fixed"), destination,
                        {{"headers", {{"Authorization", "Bearer secret-token"}, {"X-Extra", "1"}}}});
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(read_file(destination), server_.body());
  auto headers = server_.last_headers();
  // The headers passed by the page are not sent to the server.
  EXPECT_EQ(headers.count("Authorization"), 0u);
  EXPECT_EQ(headers.count("X-Extra"), 0u);
}

TEST_F(DownloadTest, AnEmptySuccessMakesAnEmptyFile) {
  auto destination = folder_ / "empty.bin";
  auto reply = download(server_.url("/empty"), destination);
  ASSERT_TRUE(reply.ok) << reply.body;
  ASSERT_TRUE(fs::exists(destination));
  EXPECT_EQ(fs::file_size(destination), 0u);
  // An empty body yields no chunk, so no progress message is sent.
  EXPECT_TRUE(progress().empty());
}

TEST_F(DownloadTest, WithoutAChannelTheFileStillArrives) {
  auto destination = folder_ / "quiet.bin";
  // There is no onProgress key, so progress has nowhere to go and none may be sent.
  json args = {
      {"id", 1}, {"url", server_.url("/fixed")}, {"filePath", destination.string()}, {"headers", json::object()}};
  auto reply = host::testing::call_service(*service_, *app_, "plugin:upload|download", args);
  ASSERT_TRUE(reply.ok) << reply.body;
  EXPECT_EQ(read_file(destination), server_.body());
  EXPECT_TRUE(app_->messages().empty());
}

struct FailureCase {
  const char* name;
  const char* path;        // on the test server, or a whole address when it has a scheme
  bool existing_file;      // a file is at the destination before the call
  const char* error_part;  // a piece of the rejection text
};

class DownloadFailureTest : public DownloadTest, public ::testing::WithParamInterface<FailureCase> {};

// A failed download rejects, creates no file, and leaves a file that was there as it was.
TEST_P(DownloadFailureTest, RejectsAndLeavesTheDestinationAlone) {
  const auto& param = GetParam();
  auto destination = folder_ / "table.vpx";
  if (param.existing_file) std::ofstream(destination) << "previous";
  // A path with a scheme is used as a whole address; otherwise it is resolved on the test server.
  std::string url = std::string(param.path).find("://") != std::string::npos ? param.path : server_.url(param.path);
  auto reply = download(url, destination);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find(param.error_part), std::string::npos) << reply.body;
  if (param.existing_file) {
    EXPECT_EQ(read_file(destination), "previous");
    EXPECT_EQ(names_in(folder_), (std::set<std::string>{"table.vpx"}));
  } else {
    EXPECT_TRUE(names_in(folder_).empty()) << "the failed download left a file";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DownloadFailureTest,
    ::testing::Values(FailureCase{"NotFound", "/missing", false, "status 404"},
                      FailureCase{"NotFoundOverAFile", "/missing", true, "status 404"},
                      FailureCase{"DroppedConnection", "/dropped", false, "download failed"},
                      FailureCase{"DroppedConnectionOverAFile", "/dropped", true, "download failed"},
                      FailureCase{"NoServer", "http://127.0.0.1:1/table.vpx", false, "download failed"},
                      FailureCase{"LocalFile", "file:///etc/hostname", false, "download failed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, AnUnwritableDestinationRejects) {
  // A folder that does not exist, and a destination that is a folder.
  auto missing_folder = folder_ / "no-such-folder" / "table.vpx";
  auto reply = download(server_.url("/fixed"), missing_folder);
  EXPECT_FALSE(reply.ok);
  // The rejection names the destination that could not be written, and nothing is created in the
  // scratch folder.
  EXPECT_NE(reply.body.find("cannot write " + missing_folder.string()), std::string::npos) << reply.body;
  EXPECT_TRUE(names_in(folder_).empty());

  auto a_folder = folder_ / "tables";
  fs::create_directory(a_folder);
  reply = download(server_.url("/fixed"), a_folder);
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(reply.body.starts_with("download failed: cannot ")) << reply.body;
  EXPECT_NE(reply.body.find(a_folder.string() + ": Is a directory"), std::string::npos) << reply.body;
  // Only the folder itself remains, and it stays empty.
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"tables"}));
  EXPECT_TRUE(fs::is_empty(a_folder));
}

TEST_F(DownloadTest, RefusesBadArguments) {
  // A relative filePath is refused, with the argument named in the message.
  auto reply = download(server_.url("/fixed"), "relative/table.vpx");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("filePath"), std::string::npos) << reply.body;

  // onProgress must be a channel string; a number is refused.
  reply = download(server_.url("/fixed"), folder_ / "x.bin", {{"onProgress", 7}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("onProgress"), std::string::npos) << reply.body;

  reply = download(server_.url("/fixed"), folder_ / "x.bin", {{"headers", "Authorization: x"}});
  // The wrong type of headers yields this exact message.
  EXPECT_EQ(reply.body,
            "invalid args `headers` for command `plugin:upload|download`: invalid type: string \"Authorization: x\", "
            "expected a map of header names to values");

  reply = download(server_.url("/fixed"), folder_ / "x.bin", {{"id", "1"}});
  // The id must be an integer from 0 to 4294967295; a string is refused with this exact text.
  EXPECT_EQ(reply.body,
            "invalid args `id` for command `plugin:upload|download`: invalid type: string \"1\", expected an integer "
            "from 0 to 4294967295");

  reply =
      host::testing::call_service(*service_, *app_, "plugin:upload|download", {{"filePath", (folder_ / "x").string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("url"), std::string::npos) << reply.body;
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(DownloadTest, EndingTheApplicationCancelsARunningDownload) {
  auto destination = folder_ / "big.bin";
  auto started = server_.slow_started();
  // The closer waits until the server starts /slow, so on_exit meets a transfer in progress rather
  // than one not yet begun.
  std::thread closer([&] {
    started.wait();
    service_->on_exit(*app_);
  });
  auto reply = download(server_.url("/slow"), destination);
  // The join comes before the checks, so on_exit has fully returned when they run.
  closer.join();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("cancelled"), std::string::npos) << reply.body;
  EXPECT_TRUE(names_in(folder_).empty());
}

// Starts a download of "/held/N" on its own thread (N bytes come, then nothing); the reply comes
// once the server lets go or the service cancels.
class HeldDownloadTest : public DownloadTest {
 protected:
  void start(std::size_t head = Server::kHeldSize / 2) {
    // Runs on its own thread, so the test can watch progress and call on_exit while the download
    // is blocked.
    reply_ = std::async(std::launch::async, [this, head] {
      return download(server_.url("/held/" + std::to_string(head)), folder_ / "table.vpx");
    });
  }
  // The highest progressTotal reported, once it reaches `bytes` or a few seconds have passed.
  std::uint64_t wait_for_progress(std::uint64_t bytes) {
    std::uint64_t reached = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 5 ms for at most 10 seconds. On timeout it returns a value below `bytes`, which
    // the callers' ASSERT_EQ turns into a failure.
    while (reached < bytes && std::chrono::steady_clock::now() < deadline) {
      for (const auto& message : app_->messages())
        reached = std::max(reached, json::parse(message.json)["progressTotal"].get<std::uint64_t>());
      if (reached < bytes) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return reached;
  }
  void TearDown() override {
    // The held provider only wakes on release_held(), so releasing comes first; otherwise waiting
    // for the reply could last indefinitely.
    server_.release_held();
    if (reply_.valid()) reply_.wait();
    DownloadTest::TearDown();
  }
  std::future<host::testing::Reply> reply_;
};

class HeldAfterTest : public HeldDownloadTest, public ::testing::WithParamInterface<std::size_t> {};

// Some bytes arrive in one burst, then nothing: the page still hears of all of them while the
// server holds the connection, also of fewer than a chunk's worth.
TEST_P(HeldAfterTest, AStalledTransferReportsWhatIsOnDisk) {
  const std::size_t head = GetParam();
  start(head);
  // Fatal: without this much progress there is no last message to read.
  ASSERT_EQ(wait_for_progress(head), head);
  // The last message still carries the announced total of 4 MiB, not the bytes received.
  auto last = json::parse(app_->messages().back().json);
  EXPECT_EQ(last["total"], Server::kHeldSize);
  // A zero wait only polls: the download must still be running while the server holds the
  // connection.
  EXPECT_EQ(reply_.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the transfer ended";
}

// Half the body is past the chunk size, so the interval rule reports it; 1,000 bytes are below
// it, so only the stall report can.
constexpr std::size_t kUnderAChunk = 1000;
// This keeps the 1,000-byte case below kMinChunk, so a report of it can only come from the stall
// rule.
static_assert(kUnderAChunk < host::upload::kMinChunk);
// The cases are named "After2097152Bytes" (half of 4,194,304) and "After1000Bytes".
INSTANTIATE_TEST_SUITE_P(Heads, HeldAfterTest, ::testing::Values(Server::kHeldSize / 2, kUnderAChunk),
                         [](const auto& info) { return "After" + std::to_string(info.param) + "Bytes"; });

// When the event loop ends the transfer is cancelled and its temporary file is gone before
// on_exit returns, since the process ends right after it.
TEST_F(HeldDownloadTest, ClosingDuringADownloadLeavesNoPartialFile) {
  start();
  ASSERT_EQ(wait_for_progress(Server::kHeldSize / 2), Server::kHeldSize / 2);
  // While the transfer runs, its temporary file is the only entry in the folder.
  ASSERT_EQ(names_in(folder_).size(), 1u) << "the transfer writes its temporary file";
  service_->on_exit(*app_);
  // This is checked as soon as on_exit returns, before the reply is read.
  EXPECT_TRUE(names_in(folder_).empty()) << "a partial file outlives the exit";
  auto reply = reply_.get();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.body.find("cancelled"), std::string::npos) << reply.body;
  // A download asked for after the end is refused at once.
  auto late = download(server_.url("/fixed"), folder_ / "late.bin");
  EXPECT_FALSE(late.ok);
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(DownloadTest, UploadIsNotSupported) {
  auto reply = host::testing::call_service(*service_, *app_, "plugin:upload|upload",
                                           {{"url", server_.url("/fixed")}, {"filePath", "/etc/hostname"}});
  EXPECT_FALSE(reply.ok);
  // The upload command is refused with this exact message.
  EXPECT_EQ(reply.body, "Command plugin:upload|upload is not supported by this host");
}

}  // namespace
