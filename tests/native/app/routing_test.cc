/*
 * Drives Application::handle_invoke end to end, with one recording service and a launcher handler,
 * and checks the reply that comes back for each command, window and origin. The fixture builds a
 * context whose permissions grant two echo identifiers to the main window. It then gives the
 * application the echo service and a lambda for its own commands. The call helper reads the single
 * (ok, body) reply right after handle_invoke returns, so every case relies on the answer arriving
 * before that return.
 */
#include <gtest/gtest.h>

#include "host/app/application.hh"

namespace {

// A service that records what reached it.
class EchoService : public host::Service {
 public:
  std::string name() const override { return "echo"; }
  // Any command other than say returns false; the table shows that a granted but unhandled
  // identifier then replies "not found".
  bool handle(const std::string& command, host::Invoke& call, const host::ResolvedScope&, host::AppHandle&) override {
    if (command != "say") return false;
    // Echoes the arguments, so a successful say replies with the JSON of the text argument.
    call.responder.resolve(call.args);
    return true;
  }
};

struct Reply {
  bool ok = false;
  std::string body;
};

class Routing : public ::testing::Test {
 protected:
  Routing() {
    host::Context context;
    context.identifier = "net.tilvex.test";
    host::GrantEntry grant;
    grant.windows = {"main"};
    // absent is granted but echo has no such command, so the call passes the permission check and
    // exercises the not-found path instead of the ACL refusal.
    context.permissions.allowed["plugin:echo|say"] = {grant};
    context.permissions.allowed["plugin:echo|absent"] = {grant};
    std::vector<std::unique_ptr<host::Service>> services;
    services.push_back(std::make_unique<EchoService>());
    app_ = std::make_unique<host::Application>(std::move(context), std::move(services), host::StateRegistry{},
                                               [this](host::Invoke& call, host::AppHandle&) {
                                                 if (call.command != "own_command") return false;
                                                 handled_ += 1;
                                                 call.responder.resolve(nullptr);
                                                 return true;
                                               });
  }

  Reply call(const std::string& command, bool local = true, const std::string& window = "main") {
    Reply reply;
    host::Invoke invoke;
    invoke.command = command;
    invoke.args = {{"text", "hi"}};
    // The lambda captures reply by reference, so the reply is only seen if the responder runs
    // before handle_invoke returns.
    invoke.responder = host::Responder([&](bool ok, const std::string& body) { reply = {ok, body}; });
    host::CallOrigin origin;
    origin.local = local;
    origin.window_label = window;
    app_->handle_invoke(std::move(invoke), origin);
    return reply;
  }

  int handled_ = 0;
  std::unique_ptr<host::Application> app_;
};

TEST_F(Routing, SendsEachCallToItsServiceOrTheLaunchersHandler) {
  struct Case {
    std::string command;
    bool local;
    std::string window;
    bool ok;
    std::string body;
  };
  // An identifier that is not granted is refused before any service sees it. A granted identifier
  // that no one handles gives "not found", and launcher commands match case-sensitively.
  const std::vector<Case> cases = {
      {"plugin:echo|say", true, "main", true, "{\"text\":\"hi\"}"},
      {"plugin:echo|shout", true, "main", false, "Command plugin:echo|shout not allowed by ACL"},
      {"plugin:echo|say", true, "other", false, "Command plugin:echo|say not allowed by ACL"},
      {"plugin:echo|absent", true, "main", false, "Command plugin:echo|absent not found"},
      {"own_command", true, "main", true, "null"},
      {"Own_command", true, "main", false, "Command Own_command not found"},
      // A page the host did not serve reaches nothing, its own commands included.
      {"plugin:echo|say", false, "main", false, "Command plugin:echo|say not allowed by ACL"},
      {"own_command", false, "main", false, "Command own_command not allowed by ACL"},
  };
  for (const auto& c : cases) {
    Reply reply = call(c.command, c.local, c.window);
    EXPECT_EQ(reply.ok, c.ok) << c.command;
    EXPECT_EQ(reply.body, c.body) << c.command;
  }
  EXPECT_EQ(handled_, 1);
}

TEST(ServiceIdentifiers, SplitIntoServiceAndCommand) {
  std::string service, command;
  ASSERT_TRUE(host::split_service_identifier("plugin:store|get", service, command));
  EXPECT_EQ(service, "store");
  EXPECT_EQ(command, "get");
  // A name without the plugin:service| form does not split.
  EXPECT_FALSE(host::split_service_identifier("run_vpx", service, command));
}

}  // namespace
