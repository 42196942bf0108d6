/*
 * Starts the launcher. It connects the presence client, then registers host services, the
 * extractor logger, the presence state and the command handler on one builder. It then builds the
 * application context on a dedicated thread with a large stack and runs the builder with that
 * context. Every registration happens before builder.run, which consumes the context. Failing to
 * create the thread, build the context or run the application prints to stderr and exits with 101.
 */
#include "src/main/startup.hh"

#include <cstdio>
#include <cstdlib>

#include "config/build_settings.hh"
#include "config/context.hh"
#include "host/app/log.hh"
#include "host/platform/thread.hh"
#include "host/services/credential/credential_service.hh"
#include "host/services/fs/fs_service.hh"
#include "host/services/log/log_service.hh"
#include "host/services/process/process_service.hh"
#include "host/services/shell/shell_service.hh"
#include "host/services/store/store_service.hh"
#include "host/services/updater/updater_service.hh"
#include "host/services/upload/upload_service.hh"
#include "src/main/commands.hh"
#include "src/vp_setup/logger.hh"

namespace tilvex {

std::optional<host::Context> build_context_on_thread(const std::function<host::Context()>& generate) {
  std::optional<host::Context> context;
  // The lambda writes context by reference, relying on the call waiting for the thread; an
  // exception from generate is swallowed, which leaves context empty.
  auto ran = host::platform::run_on_thread("generate-context", 8 * 1024 * 1024, [&] {
    try {
      context = generate();
    } catch (...) {
      // An empty context tells the waiting thread that building it failed.
    }
  });
  if (!ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", ran.error().c_str());
    std::exit(101);
  }
  return context;
}

host::Result<void> manage_discord_state(host::Builder& builder, std::shared_ptr<DiscordState> state) {
  return builder.manage(std::move(state));
}

void add_launcher_services(host::Builder& builder) {
  using namespace host;
  builder.service(make_fs_service());
  builder.service(make_log_service({LogSink::Stdout, LogSink::Stderr, LogSink::Webview}));
  builder.service(make_shell_service());
  builder.service(make_store_service());
  builder.service(make_upload_service());
  builder.service(make_updater_service());
  builder.service(make_process_service());
  builder.service(make_credential_service());
}

int run_launcher() {
  PresenceClient client;
  client.client_id = build::discord_app_id;
  (void)connect(client);

  host::Builder builder;
  add_launcher_services(builder);
  // The extractor's progress goes to the host's log.
  vp_setup::set_logger([](vp_setup::LogLevel level, const std::string& target, const std::string& message) {
    // Debug stays Debug; every other extractor level is logged as Trace.
    host::log(level == vp_setup::LogLevel::Debug ? host::LogLevel::Debug : host::LogLevel::Trace, target, message);
  });
  // A failure to register the presence state is printed, and start-up continues.
  if (auto managed = manage_discord_state(builder, make_discord_state(std::move(client))); !managed)
    std::fprintf(stderr, "%s\n", managed.error().c_str());
  builder.invoke_handler(app_invoke_handler);

  std::optional<host::Context> context = build_context_on_thread(generate_context);
  if (!context) {
    std::fprintf(stderr, "failed to create the generated application context\n");
    std::exit(101);
  }

  auto ran = builder.run(std::move(*context));
  if (!ran) {
    std::fprintf(stderr, "error while running the Tilvex Pinball application: %s\n", ran.error().c_str());
    std::exit(101);
  }
  return ran.value();
}

}  // namespace tilvex
