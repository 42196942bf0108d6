// The update check against a local HTTPS server that trusts only the test CA.
#include "host/services/updater/check.hh"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/native/services/updater/support.hh"
#include "tests/native/support/loopback_http.hh"

namespace {

using namespace host::updater;
using namespace updater_test;

// The fixture wraps an HTTPS server whose certificate chains to the test CA. Every request built
// here names that CA file and reports the running version as 1.0.7, both parsed and as text.
class UpdateCheck : public ::testing::Test {
 protected:
  // The endpoints are kept in the given order and tried in that order. The CA file is what lets
  // the local server pass verification; TheServerMustBeTrusted clears it to show the difference.
  CheckRequest request_for(std::vector<std::string> endpoints) {
    CheckRequest request;
    request.endpoints = std::move(endpoints);
    request.current_version = host::parse_semantic_version("1.0.7").value();
    request.current_version_text = "1.0.7";
    request.request.ca_file = TestPki::get().ca_cert.string();
    return request;
  }
  // The {{current_version}} placeholder is filled from current_version_text. So this URL becomes
  // /launcher/update/1.0.7, which is the default path of answer.
  CheckRequest request() { return request_for({server_.url("/launcher/update/{{current_version}}")}); }

  // The loops below re-route the same path for each case and rely on the new handler taking over.
  // With an empty body no content is set, so 204 and 404 replies carry no body.
  void answer(int status, const std::string& body, const std::string& path = "/launcher/update/1.0.7") {
    server_.route(path, [status, body](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      if (!body.empty()) response.set_content(body, "application/json");
    });
  }

  HttpsServer server_;
};

// A release is available only when it is newer than 1.0.7. A leading "v" is dropped, and an equal,
// lower or pre-release version is not newer. Build metadata such as "+hotfix" does count as newer
// here. A 201 whose version sits under "name" is read too, with "vv" dropped, and a 204 yields no
// release at all.
TEST_F(UpdateCheck, VersionCases) {
  struct Case {
    int status;
    std::string body;
    bool available;
    std::string version;  // of the reply, when a document was read
  };
  // These are the url and signature that every readable reply needs. The signature is only carried
  // through; its value is not checked here.
  const std::string signed_fields = R"("url":"https://dl.example/bundle.zip","signature":"c2ln")";
  const std::vector<Case> cases = {
      {204, "", false, ""},
      {200, R"({"version":"1.0.7",)" + signed_fields + "}", false, "1.0.7"},
      {200, R"({"version":"v1.0.7",)" + signed_fields + "}", false, "1.0.7"},
      {200, R"({"version":"1.0.7-rc.1",)" + signed_fields + "}", false, "1.0.7-rc.1"},
      {200, R"({"version":"1.0.6",)" + signed_fields + "}", false, "1.0.6"},
      {200, R"({"version":"1.0.7+hotfix",)" + signed_fields + "}", true, "1.0.7+hotfix"},
      {200, R"({"version":"1.0.8",)" + signed_fields + "}", true, "1.0.8"},
      {201, R"({"name":"vv1.1.0",)" + signed_fields + "}", true, "1.1.0"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto outcome = check_for_update(request());
    ASSERT_TRUE(outcome.ok()) << c.body << ": " << outcome.error();
    EXPECT_EQ(outcome->available, c.available) << c.body;
    if (c.version.empty()) {
      EXPECT_FALSE(outcome->release.has_value());
    } else {
      ASSERT_TRUE(outcome->release.has_value()) << c.body;
      EXPECT_EQ(outcome->release->version_text, c.version);
    }
    // The download address is asserted only for available releases. For versions that are not
    // newer it is left unchecked.
    if (c.available) {
      EXPECT_EQ(outcome->download.url, "https://dl.example/bundle.zip");
    }
  }
}

// When "platforms" has an entry for the platform key, its url and signature replace the top-level
// pair. Notes and pub_date still come from the top level. Without a key set, the windows-x86_64
// entry is used, as the last row of ErrorTable also shows.
TEST_F(UpdateCheck, PlatformsEntryIsUsedOverTheTopLevelAddress) {
  answer(200, R"({"version":"1.0.8","notes":"New tables","pub_date":"2024-06-01T08:30:00Z",
    "url":"https://top.example/ignored.zip","signature":"aWdub3JlZA==",
    "platforms":{"windows-x86_64":{"url":"https://dl.example/win.zip","signature":"d2lu"}}})");
  auto outcome = check_for_update(request());
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  ASSERT_TRUE(outcome->available);
  EXPECT_EQ(outcome->download.url, "https://dl.example/win.zip");
  EXPECT_EQ(outcome->download.signature, "d2lu");
  EXPECT_EQ(outcome->release->notes, "New tables");
  EXPECT_EQ(outcome->release->pub_date, "2024-06-01T08:30:00Z");

  // The caller's platform key picks another entry, or none.
  auto req = request();
  // A key with no entry fails the whole check instead of falling back to the top-level url.
  req.platform_key = "linux-x86_64";
  auto missing = check_for_update(req);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "the platform `linux-x86_64` was not found on the response `platforms` object");
}

// Each row is one reply and the error it must give. "prefix" marks errors whose tail carries the
// parser's own detail, so only their start is compared. A 500 with a valid-looking body still
// gives the fetch error, because its body is not read.
TEST_F(UpdateCheck, ErrorTable) {
  struct Case {
    int status;
    std::string body;
    std::string error;
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {404, "", "Could not fetch a valid release JSON from the remote"},
      {500, R"({"version":"9.9.9"})", "Could not fetch a valid release JSON from the remote"},
      {200, "not json",
       "invalid JSON: parse error at line 1, column 2: syntax error while parsing value - invalid literal; last read: "
       "'no'"},
      // Nesting that would exhaust the stack when copied is refused before it is built.
      {200, std::string(200000, '[') + std::string(200000, ']'), "JSON nested deeper than 512 levels"},
      {200, R"({"notes":"x"})", "missing field `version`"},
      {200,
       R"({"version":"one",)"
       R"("url":"https://x/","signature":"s"})",
       "invalid value for `version`: ", true},
      {200, R"({"version":"1.0.8","pub_date":"2024-06-01","url":"https://x/","signature":"s"})",
       "invalid value for `pub_date`: ", true},
      {200, R"({"version":"1.0.8","signature":"s"})", "the `url` field was not set on the updater response"},
      {200, R"({"version":"1.0.8","url":"https://x/"})", "the `signature` field was not set on the updater response"},
      {200, R"({"version":"1.0.8","platforms":{"linux-x86_64":{"url":"https://x/","signature":"s"}}})",
       "the platform `windows-x86_64` was not found on the response `platforms` object"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto outcome = check_for_update(request());
    // Streaming status and body into the message names the row when a reply is wrongly accepted.
    ASSERT_FALSE(outcome.ok()) << c.status << " " << c.body;
    if (c.prefix) EXPECT_TRUE(outcome.error().starts_with(c.error)) << c.body << " gave " << outcome.error();
    else EXPECT_EQ(outcome.error(), c.error) << c.body;
  }
}

// A body that is not JSON ends the check with the reader's own description of the fault, so
// that whoever reads the failure finds the place; the first endpoint's answer is final.
TEST_F(UpdateCheck, ABodyThatIsNotJsonNamesTheReadersReason) {
  struct Case {
    std::string body;
    std::string reason;  // after "invalid JSON: "
  };
  const std::vector<Case> cases = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', "
       "'{', or a literal"},
      {"<!DOCTYPE html><html></html>",
       "parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: '<'"},
      {R"({"version":"1.0.8",)",
       "parse error at line 1, column 20: syntax error while parsing object key - unexpected end of input; expected "
       "string literal"},
      {R"({"version":"1.0.8"} tail)",
       "parse error at line 1, column 22: syntax error while parsing value - invalid literal; last read: "
       "'\"1.0.8\"} ta'; expected end of input"},
      {"{\n  \"version\": \"1.0.8\",\n}",
       "parse error at line 3, column 1: syntax error while parsing object key - unexpected '}'; expected string "
       "literal"},
  };
  // /good would return a valid newer release. Its never being used proves that a parse failure at
  // the first endpoint stops the loop. This differs from a document that parses but lacks a field,
  // as AnUnreadableDocumentFallsThroughToTheNextEndpoint shows.
  answer(200, R"({"version":"1.0.9","url":"https://dl/x.zip","signature":"s"})", "/good");
  for (const auto& c : cases) {
    // The body is captured by value, so the handler keeps its own copy after the loop moves on to
    // the next case.
    server_.route("/launcher/update/1.0.7", [body = c.body](const httplib::Request&, httplib::Response& response) {
      response.set_content(body, "application/json");
    });
    auto outcome = check_for_update(request_for({server_.url("/launcher/update/1.0.7"), server_.url("/good")}));
    ASSERT_FALSE(outcome.ok()) << c.body;
    EXPECT_EQ(outcome.error(), "invalid JSON: " + c.reason) << c.body;
  }
}

// A 204 keeps the reply trivial. The caller's headers are sent alongside the fixed Accept and
// User-Agent, and the recorded header map is read with lower-case keys.
TEST_F(UpdateCheck, SendsAcceptUserAgentAndTheCallersHeaders) {
  answer(204, "");
  auto req = request();
  req.request.headers = {{"X-Channel", "stable"}, {"Authorization", "Bearer t"}};
  ASSERT_TRUE(check_for_update(req).ok());
  auto requests = server_.requests();
  // A single recorded request shows that a 204 from the only endpoint leads to no retry.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/launcher/update/1.0.7");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"], kUserAgent);
  EXPECT_EQ(requests[0].headers["x-channel"], "stable");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer t");
}

TEST_F(UpdateCheck, EndpointsAreTriedInOrder) {
  // A port where nothing listens (no answer) and a 404 before the endpoint that answers.
  const std::string dead = "https://127.0.0.1:1/dead";
  // The 404 route and the good route are set up front. The dead address fails at transport, the
  // 404 is passed over, and the third endpoint decides the outcome.
  answer(404, "", "/missing");
  answer(200, R"({"version":"1.0.9","url":"https://dl/x.zip","signature":"s"})", "/good/1.0.7");
  auto outcome =
      check_for_update(request_for({dead, server_.url("/missing"), server_.url("/good/{{current_version}}")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->available);
  EXPECT_EQ(outcome->release->version_text, "1.0.9");

  // An endpoint without an answer leaves its transport error when nothing better follows.
  auto failed = check_for_update(request_for({server_.url("/missing"), dead}));
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("error sending request for url (" + dead + ")"), std::string::npos) << failed.error();

  // A readable document ends the loop: later endpoints are not asked.
  const auto before = server_.requests().size();
  auto first = check_for_update(request_for({server_.url("/good/{{current_version}}"), server_.url("/missing")}));
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(server_.requests().size(), before + 1);

  // A 204 ends the check at once, even with a document further on.
  answer(204, "", "/none");
  // A 204 means no update and is final. The newer release at the second endpoint is never read.
  auto none = check_for_update(request_for({server_.url("/none"), server_.url("/good/{{current_version}}")}));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->available);
}

TEST_F(UpdateCheck, AnUnreadableDocumentFallsThroughToTheNextEndpoint) {
  // This document parses but lacks its version, so the check moves on to /good instead of
  // stopping, as it would for text that is not JSON.
  answer(200, R"({"notes":"no version"})", "/bad");
  answer(200, R"({"version":"1.0.8","url":"https://dl/x.zip","signature":"s"})", "/good");
  auto outcome = check_for_update(request_for({server_.url("/bad"), server_.url("/good")}));
  ASSERT_TRUE(outcome.ok()) << outcome.error();
  EXPECT_TRUE(outcome->available);
  // The other way round the document's error stays, since the 404 after it adds none.
  auto failed = check_for_update(request_for({server_.url("/bad"), server_.url("/gone")}));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "missing field `version`");
}

TEST_F(UpdateCheck, TheServerMustBeTrusted) {
  answer(200, R"({"version":"1.0.8","url":"https://dl/x.zip","signature":"s"})");
  auto req = request();
  // With the CA file cleared, the system store alone must vouch for the server. The handshake then
  // fails, and the error is the transport one, not a JSON or field error.
  req.request.ca_file.clear();  // the system store does not know the test CA
  auto outcome = check_for_update(req);
  ASSERT_FALSE(outcome.ok());
  EXPECT_TRUE(outcome.error().starts_with("error sending request for url (")) << outcome.error();
}

// A plain server that answers with a valid release: it is read only when the caller allows
// insecure transport, so the refusal is that of the redirect and nothing else.
TEST_F(UpdateCheck, ARedirectMayNotLeaveHttps) {
  // The plain server speaks HTTP only, and the HTTPS route sends a redirect to it.
  host::testing::LoopbackHttp plain;
  plain.routes().Get("/plain", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"version":"1.0.8","url":"https://dl/x.zip","signature":"s"})", "application/json");
  });
  plain.start();
  server_.route("/launcher/update/1.0.7", [&plain](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(plain.url("/plain"));
  });
  auto outcome = check_for_update(request());
  // Without allow_insecure_transport the redirect is refused while sending. The message then names
  // the "http" protocol it would not follow.
  ASSERT_FALSE(outcome.ok()) << "the check read the plain server's document";
  EXPECT_NE(outcome.error().find("error sending request"), std::string::npos) << outcome.error();
  EXPECT_NE(outcome.error().find("Protocol \"http\""), std::string::npos) << outcome.error();

  auto insecure = request();
  // With insecure transport allowed, the same redirect is followed and the plain document is read
  // as a newer release.
  insecure.allow_insecure_transport = true;
  auto read = check_for_update(insecure);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read->available);

  // A redirect that stays on HTTPS is followed without any flag.
  server_.route("/moved", [this](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(server_.url("/launcher/update/1.0.8"));
  });
  answer(200, R"({"version":"1.0.8","url":"https://dl/x.zip","signature":"s"})", "/launcher/update/1.0.8");
  auto followed = check_for_update(request_for({server_.url("/moved")}));
  ASSERT_TRUE(followed.ok()) << followed.error();
  EXPECT_TRUE(followed->available);
}

// The handler holds its answer until the test ends (or far longer than the limit), so only
// the limit ends the check.
TEST_F(UpdateCheck, TimeoutBoundsTheRequest) {
  // The gate is shared between handler and test. Opening it once the check has returned lets the
  // handler finish at once instead of holding the server for its 30-second wait.
  auto gate = std::make_shared<AnswerGate>();
  server_.route("/slow", [gate](const httplib::Request&, httplib::Response& response) {
    gate->wait(std::chrono::seconds(30));
    response.status = 204;
  });
  auto req = request_for({server_.url("/slow")});
  // 200 ms is far below the handler's hold, so only the timeout can end the check.
  req.request.timeout = std::chrono::milliseconds(200);
  auto outcome = check_for_update(req);
  gate->open();
  ASSERT_FALSE(outcome.ok());
  // The substring leaves the first letter out, so the message passes whichever case that letter
  // has.
  EXPECT_NE(outcome.error().find("imed out"), std::string::npos) << outcome.error();
}

}  // namespace
