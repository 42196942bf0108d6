#include "src/main/startup.hh"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/build_settings.hh"
#include "config/context.hh"
#include "host/app/log.hh"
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

namespace {
struct ContextJob {
  const std::function<host::Context()>* generate;
  std::optional<host::Context> context;
};

void* context_thread_body(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = (*job->generate)();
  } catch (...) {
    // An empty context tells the waiting thread that building it failed.
  }
  return nullptr;
}
}  // namespace

std::optional<host::Context> build_context_on_thread(const std::function<host::Context()>& generate) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  ContextJob job{&generate, std::nullopt};
  pthread_t thread;
  int error = pthread_create(&thread, &attributes, context_thread_body, &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
    std::exit(101);
  }
  pthread_setname_np(thread, "generate-context");
  pthread_join(thread, nullptr);
  return std::move(job.context);
}

Result<void> manage_discord_state(host::Builder& builder, std::shared_ptr<DiscordState> state) {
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
    host::log(level == vp_setup::LogLevel::Debug ? host::LogLevel::Debug : host::LogLevel::Trace, target, message);
  });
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
