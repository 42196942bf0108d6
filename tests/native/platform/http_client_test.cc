// The host's HTTP client against a plain HTTP server on loopback.
#include "host/platform/http_client.hh"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/native/support/loopback_http.hh"
#include "tests/native/support/test_pki.hh"

namespace fs = std::filesystem;
using namespace host::platform;

namespace {

using host::testing::byte_pattern;
using host::testing::names_in;
using host::testing::read_file;

constexpr std::size_t kBodySize = 2 * 1024 * 1024 + 4321;
constexpr std::size_t kHeldHalf = 256 * 1024;

class Server {
 public:
  Server() : body_(byte_pattern(kBodySize)) {
    auto& routes = http_.routes();
    routes.Get("/fixed", [this](const httplib::Request& request, httplib::Response& response) {
      {
        std::lock_guard lock(mutex_);
        last_headers_ = request.headers;
      }
      response.set_content(body_, "application/octet-stream");
    });
    routes.Get("/chunked", [this](const httplib::Request&, httplib::Response& response) {
      response.set_chunked_content_provider("application/octet-stream",
                                            [this](std::size_t offset, httplib::DataSink& sink) {
                                              if (offset >= body_.size()) {
                                                sink.done();
                                                return true;
                                              }
                                              auto piece = std::min<std::size_t>(100 * 1000, body_.size() - offset);
                                              return sink.write(body_.data() + offset, piece);
                                            });
    });
    routes.Get("/empty", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("", "application/octet-stream");
    });
    routes.Get("/missing", [](const httplib::Request&, httplib::Response& response) {
      response.status = 404;
      response.set_content("no such file", "text/plain");
    });
    routes.Get("/odd", [](const httplib::Request&, httplib::Response& response) { response.status = 299; });
    routes.Get("/gone-quietly", [](const httplib::Request&, httplib::Response& response) { response.status = 410; });
    routes.Get("/moved", [](const httplib::Request&, httplib::Response& response) { response.set_redirect("/fixed"); });
    // Each /loop/N sends the client on to /loop/N+1, without end.
    routes.Get(R"(/loop/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
      response.set_redirect("/loop/" + std::to_string(std::stoi(request.matches[1]) + 1));
    });
    routes.Get("/to-file", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("file:///etc/hostname");
    });
    // Announces twice `kHeldHalf`, sends one half at once, then holds the connection until released.
    routes.Get("/held", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(2 * kHeldHalf, "application/octet-stream",
                                    [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                      if (offset == 0) return sink.write(body_.data(), kHeldHalf);
                                      std::unique_lock lock(mutex_);
                                      released_.wait(lock, [this] { return release_; });
                                      return false;
                                    });
    });
    http_.start();
  }
  ~Server() { release(); }
  void release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string url(const std::string& path) const { return http_.url(path); }
  const std::string& body() const { return body_; }
  httplib::Headers last_headers() {
    std::lock_guard lock(mutex_);
    return last_headers_;
  }

 private:
  std::string body_;
  std::mutex mutex_;
  httplib::Headers last_headers_;
  std::condition_variable released_;
  bool release_ = false;
  host::testing::LoopbackHttp http_;  // last: it stops before what its handlers use goes
};

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.empty()); }

  HttpRequest request(const std::string& path) {
    HttpRequest request;
    request.url = path.find("://") == std::string::npos ? server_.url(path) : path;
    return request;
  }

  Server server_;
  host::testing::ScratchDir scratch_;
  const fs::path& folder_ = scratch_.path();
};

// Any status is an answer; the memory sink holds the body of each, the head says what came.
TEST_F(HttpClient, MemorySinkHoldsTheBodyOfEveryAnswer) {
  struct Case {
    const char* path;
    long status;
    const char* reason;
    std::optional<std::uint64_t> length;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/fixed", 200, "OK", kBodySize, server_.body()},
      {"/chunked", 200, "OK", std::nullopt, server_.body()},
      {"/empty", 200, "OK", 0, ""},
      {"/missing", 404, "Not Found", 12, "no such file"},
      {"/gone-quietly", 410, "Gone", 0, ""},
      // No standard phrase: the server's own (what cpp-httplib says for a code it does not know).
      {"/odd", 299, "Internal Server Error", 0, ""},
      {"/moved", 200, "OK", kBodySize, server_.body()},
  };
  for (const auto& c : cases) {
    std::optional<HttpResponse> begun;
    struct Recorder : MemorySink {
      std::optional<HttpResponse>* begun;
      host::Result<void> begin(const HttpResponse& head) override {
        *begun = head;
        return {};
      }
    } recorder;
    recorder.begun = &begun;
    auto response = http_get(request(c.path), {.sink = &recorder});
    ASSERT_TRUE(response.ok()) << c.path << ": " << response.error();
    EXPECT_EQ(response->status, c.status) << c.path;
    EXPECT_EQ(response->reason, c.reason) << c.path;
    EXPECT_EQ(response->content_length, c.length) << c.path;
    EXPECT_TRUE(recorder.body() == c.body) << c.path << ": " << recorder.body().size() << " bytes";
    ASSERT_TRUE(begun.has_value()) << c.path << ": the sink was never begun";
    EXPECT_EQ(begun->status, c.status) << c.path;
  }
}

// The file sink writes beside the destination and replaces it only on commit; whatever ends
// the transfer before that leaves the destination as it was and no file of its own.
TEST_F(HttpClient, FileSinkReplacesTheDestinationOnlyOnCommit) {
  const auto destination = folder_ / "table.vpx";
  std::ofstream(destination) << "previous";
  {
    FileSink file(destination);
    auto response = http_get(request("/fixed"), {.sink = &file});
    ASSERT_TRUE(response.ok()) << response.error();
    EXPECT_EQ(read_file(destination), "previous") << "replaced before the commit";
    EXPECT_EQ(names_in(folder_).size(), 2u) << "the body waits beside the destination";
    ASSERT_TRUE(file.commit().ok());
  }
  EXPECT_TRUE(read_file(destination) == server_.body());
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"table.vpx"}));

  std::ofstream(destination) << "previous";
  {
    FileSink file(destination);
    ASSERT_TRUE(http_get(request("/chunked"), {.sink = &file}).ok());
  }  // dropped without a commit
  EXPECT_EQ(read_file(destination), "previous");
  EXPECT_EQ(names_in(folder_), (std::set<std::string>{"table.vpx"}));

  // An empty body still makes an (empty) file.
  const auto empty = folder_ / "empty.bin";
  FileSink file(empty);
  ASSERT_TRUE(http_get(request("/empty"), {.sink = &file}).ok());
  ASSERT_TRUE(file.commit().ok());
  ASSERT_TRUE(fs::exists(empty));
  EXPECT_EQ(fs::file_size(empty), 0u);

  // A folder that does not exist: the sink's failure is the transfer's.
  FileSink nowhere(folder_ / "no-such-folder" / "x.bin");
  auto failed = http_get(request("/fixed"), {.sink = &nowhere});
  ASSERT_FALSE(failed.ok());
  EXPECT_TRUE(failed.error().starts_with("cannot write " + (folder_ / "no-such-folder" / "x.bin").string() + ": "))
      << failed.error();
}

// `accept` sees the head before the sink does: it may take the body, end the transfer with the
// head as the answer, or fail it with its own text.
TEST_F(HttpClient, AcceptDecidesBeforeTheSinkBegins) {
  struct Case {
    const char* path;
    int decision;  // 1 take, 0 decline, -1 fail
    bool ok;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/fixed", 1, true, server_.body()}, {"/fixed", 0, true, ""},
      {"/missing", 0, true, ""},           {"/empty", 0, true, ""},
      {"/fixed", -1, false, ""},           {"/empty", -1, false, ""},
  };
  for (const auto& c : cases) {
    const auto destination = folder_ / "file.bin";
    FileSink file(destination);
    HttpTransfer transfer{.sink = &file};
    long seen = 0;
    transfer.accept = [&](const HttpResponse& head) -> host::Result<bool> {
      seen = head.status;
      if (c.decision < 0) return host::fail("refused with status " + std::to_string(head.status));
      return c.decision == 1;
    };
    auto response = http_get(request(c.path), transfer);
    ASSERT_EQ(response.ok(), c.ok) << c.path << " " << c.decision;
    if (c.ok) {
      EXPECT_EQ(response->status, seen);
    } else {
      EXPECT_EQ(response.error(), "refused with status 200");
    }
    if (c.decision == 1) {
      ASSERT_TRUE(file.commit().ok());
      EXPECT_TRUE(read_file(destination) == c.body);
    } else {
      EXPECT_TRUE(names_in(folder_).empty()) << c.path << ": a declined body reached the file system";
    }
    fs::remove(destination);
  }
}

// Progress counts what the sink has taken, in order, and ends with one call marked complete.
TEST_F(HttpClient, ProgressCountsTheBodyAndEndsComplete) {
  for (const char* path : {"/fixed", "/chunked", "/empty"}) {
    MemorySink sink;
    std::vector<HttpProgress> calls;
    HttpTransfer transfer{.sink = &sink};
    transfer.on_progress = [&](const HttpProgress& progress) {
      EXPECT_EQ(progress.received, sink.body().size()) << path << ": progress ahead of or behind the sink";
      calls.push_back(progress);
    };
    ASSERT_TRUE(http_get(request(path), transfer).ok()) << path;
    ASSERT_FALSE(calls.empty()) << path;
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
      EXPECT_LE(calls[i].received, calls[i + 1].received) << path;
      EXPECT_FALSE(calls[i].complete) << path << ": complete before the end";
    }
    EXPECT_TRUE(calls.back().complete) << path;
    EXPECT_EQ(calls.back().received, sink.body().size()) << path;
  }
}

// While the server holds the connection, the caller still hears of the time passing (that is
// when it reports a stall), and a cancel ends the transfer; the file sink leaves nothing.
TEST_F(HttpClient, AHeldTransferWakesTheCallerAndCanBeCancelled) {
  std::atomic<bool> cancel{false};
  std::atomic<int> calls_after_half{0};
  {
    FileSink file(folder_ / "held.bin");
    HttpTransfer transfer{.sink = &file};
    transfer.cancel = &cancel;
    transfer.on_progress = [&](const HttpProgress& progress) {
      EXPECT_FALSE(progress.complete);
      if (progress.received == kHeldHalf && ++calls_after_half >= 5) cancel = true;
    };
    auto held = request("/held");
    held.timeout = std::chrono::seconds(60);  // a cancel that is never seen fails instead of hanging
    auto response = http_get(held, transfer);
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error(), kHttpCancelled);
    EXPECT_GE(calls_after_half.load(), 5);
  }
  EXPECT_TRUE(names_in(folder_).empty()) << "a cancelled transfer left its file";

  // A cancel already set ends the transfer before any body.
  MemorySink sink;
  HttpTransfer cancelled{.sink = &sink};
  cancelled.cancel = &cancel;
  auto early = http_get(request("/fixed"), cancelled);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error(), kHttpCancelled);
  EXPECT_LT(sink.body().size(), kBodySize);
}

// A server that holds the connection after some bytes ends the transfer at the stall limit,
// long before the limit of the whole transfer. (libcurl takes the rate over its last few
// seconds, so the bytes before the hold keep it up for those first.)
TEST_F(HttpClient, AStalledTransferEndsAtItsStallLimit) {
  MemorySink sink;
  auto held = request("/held");
  held.stall_timeout = std::chrono::seconds(1);
  held.timeout = std::chrono::seconds(60);
  const auto started = std::chrono::steady_clock::now();
  auto response = http_get(held, {.sink = &sink});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(response.ok());
  EXPECT_NE(response.error().find("Operation too slow"), std::string::npos) << response.error();
  EXPECT_EQ(sink.body().size(), kHeldHalf);
  EXPECT_LT(took, std::chrono::seconds(30)) << "ended by the limit of the whole transfer";
}

// Redirects are followed, at most ten and only to web addresses; with `https_only` an address
// that starts on https may not be sent on to plain http, though the plain server answers.
TEST_F(HttpClient, RedirectsAreFollowedWithinBoundsAndWebProtocols) {
  const auto& pki = host::testing::TestPki::get();
  host::testing::LoopbackHttp secure(pki.server_cert, pki.server_key);
  secure.routes().Get("/to-plain", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server_.url("/fixed"));
  });
  secure.start();
  auto trusting = [&](const std::string& url) {
    auto req = request(url);
    req.ca_file = pki.ca_cert.string();
    return req;
  };

  for (const auto& start : {server_.url("/moved"), secure.url("/to-plain")}) {
    MemorySink sink;
    auto moved = http_get(trusting(start), {.sink = &sink});
    ASSERT_TRUE(moved.ok()) << start << ": " << moved.error();
    EXPECT_EQ(moved->status, 200) << start;
    EXPECT_TRUE(sink.body() == server_.body()) << start;
  }

  struct Case {
    std::string url;
    bool https_only;
    const char* error_part;
  };
  const std::vector<Case> cases = {
      {server_.url("/loop/0"), false, "Maximum (10) redirects followed"},
      {server_.url("/to-file"), false, "file"},
      {secure.url("/to-plain"), true, "Protocol \"http\""},
      {server_.url("/fixed"), true, "Protocol \"http\""},  // nor may it start there
      {"file:///etc/hostname", false, "file"},
  };
  for (const auto& c : cases) {
    MemorySink nothing;
    auto req = trusting(c.url);
    req.https_only = c.https_only;
    auto response = http_get(req, {.sink = &nothing});
    ASSERT_FALSE(response.ok()) << c.url << " answered " << response->status;
    EXPECT_NE(response.error().find(c.error_part), std::string::npos) << c.url << ": " << response.error();
    EXPECT_EQ(response.error().find('\n'), std::string::npos) << "a line break in " << response.error();
    EXPECT_TRUE(nothing.body().empty()) << c.url;
  }
}

// The transport's description is the failure, a line without its line break; the caller's
// failures pass through unchanged.
TEST_F(HttpClient, FailureTexts) {
  struct Case {
    std::string name;
    HttpRequest request;
    std::string error_part;
  };
  HttpRequest no_server = request("http://127.0.0.1:1/x");
  HttpRequest bad_header = request("/fixed");
  bad_header.headers = {{"X-Split", "one\r\nInjected: yes"}};
  HttpRequest bad_name = request("/fixed");
  bad_name.headers = {{"Bad Name", "v"}};
  HttpRequest slow = request("/held");
  slow.timeout = std::chrono::milliseconds(300);
  HttpRequest not_an_address = request("http://[not an address/");
  const std::vector<Case> cases = {
      {"no server", no_server, "Failed to connect to 127.0.0.1 port 1"},
      {"a line break in a value", bad_header, "invalid header `X-Split`"},
      {"a name that is not a token", bad_name, "invalid header `Bad Name`"},
      {"time-out", slow, "Operation timed out after"},
      {"not an address", not_an_address, "URL"},
  };
  for (const auto& c : cases) {
    MemorySink sink;
    auto response = http_get(c.request, {.sink = &sink});
    ASSERT_FALSE(response.ok()) << c.name;
    EXPECT_NE(response.error().find(c.error_part), std::string::npos) << c.name << ": " << response.error();
    EXPECT_EQ(response.error().find('\n'), std::string::npos) << c.name << ": " << response.error();
  }

  struct FailingSink : HttpSink {
    host::Result<void> write(std::string_view) override { return host::fail("the disk is full"); }
  } failing;
  auto response = http_get(request("/fixed"), {.sink = &failing});
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error(), "the disk is full");
}

TEST_F(HttpClient, SendsTheCallersHeadersAndUserAgent) {
  MemorySink sink;
  auto req = request("/fixed");
  req.headers = {{"Accept", "application/json"}, {"X-Channel", "stable"}};
  req.user_agent = "tilvex-test/2.0";
  ASSERT_TRUE(http_get(req, {.sink = &sink}).ok());
  auto headers = server_.last_headers();
  EXPECT_EQ(headers.find("Accept")->second, "application/json");
  EXPECT_EQ(headers.find("X-Channel")->second, "stable");
  EXPECT_EQ(headers.find("User-Agent")->second, "tilvex-test/2.0");

  // Without one, no User-Agent at all.
  ASSERT_TRUE(http_get(request("/fixed"), {.sink = &sink}).ok());
  EXPECT_EQ(server_.last_headers().count("User-Agent"), 0u);
}

TEST(HttpHeaders, ReasonPhrasesAndValidHeaders) {
  EXPECT_EQ(http_reason_phrase(404), "Not Found");
  EXPECT_EQ(http_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(http_reason_phrase(299), "");
  struct Case {
    std::string name, value;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"X-Beta", "yes", true},   {"a!#$%&'*+-.^_`|~z", "", true},
      {"", "v", false},          {"X Beta", "v", false},
      {"X:Beta", "v", false},    {"X-Beta", "a\rb", false},
      {"X-Beta", "a\nb", false}, {"X-Beta", std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_http_header(c.name, c.value), c.valid) << c.name;
}

TEST(HttpAddresses, OnlyAbsoluteAddressesHaveAScheme) {
  struct Case {
    std::string address;
    std::string scheme;  // empty: refused
  };
  const std::vector<Case> cases = {
      {"https://updates.example/latest.json", "https"},
      {"HTTP://127.0.0.1:8080/", "http"},
      {"socks5h://proxy.example:1080", "socks5h"},
      {"updates.example/latest.json", ""},
      {"/latest.json", ""},
      {"not a proxy address", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto scheme = url_scheme(c.address);
    if (c.scheme.empty()) {
      ASSERT_FALSE(scheme) << c.address << " gave " << *scheme;
      const std::string lead = "invalid address `" + c.address + "`: ";
      EXPECT_TRUE(scheme.error().starts_with(lead)) << scheme.error();
      EXPECT_GT(scheme.error().size(), lead.size()) << "no reason: " << scheme.error();
    } else {
      ASSERT_TRUE(scheme) << c.address << ": " << scheme.error();
      EXPECT_EQ(*scheme, c.scheme);
    }
  }
}

}  // namespace
