/*
 * Provides the "updater" service with two commands, "check" and "download_and_install". setup
 * reads the product name, the version, the CA file and the updater plugin settings once. It stores
 * a config error that every later call returns, and starts a background sweep of leftover update
 * folders. "check" reads its arguments on the calling thread and runs check_for_update on a
 * worker. When an update is available, it puts an UpdateRecord in the app's resource table and
 * returns its id as "rid". "download_and_install" takes that id, downloads the bundle at the
 * record's address, prepares and starts the installer, then keeps its responder unanswered and
 * exits the process. UpdaterPlatform supplies every operating-system call, so it can be replaced.
 */
#include "host/services/updater/updater_service.hh"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "host/app/app_handle.hh"
#include "host/app/log.hh"
#include "host/platform/folders.hh"
#include "host/platform/http_client.hh"
#include "host/platform/open_default.hh"
#include "host/platform/relaunch.hh"
#include "host/platform/replacement_file.hh"
#include "host/services/updater/check.hh"
#include "host/services/updater/config.hh"
#include "host/services/updater/install.hh"

namespace host::updater {
namespace {

constexpr const char* kLogTarget = "updater";

// Kept in the process's resource table after a check found an update, until the install uses
// it or the page releases it.
struct UpdateRecord : Resource {
  // Copied from the check's result, so the install needs nothing else; `url` and `signature`
  // belong to the download that was selected.
  std::string product_name;
  std::string current_version;
  std::string version;
  // `date` and `notes` stay unset when the release document lacked them.
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Accepts an absent or null argument (no headers), a map of names to string values, or an array of
// [name, value] string pairs. The array form keeps repeated names in order. Any other shape, or
// any non-string value, refuses the call.
host::Result<HeaderList> headers_arg(const Invoke& call) {
  HeaderList headers;
  const Json& given = optional_arg(call, "headers");
  if (given.is_null()) return headers;
  auto bad = [&](const std::string& reason) { return host::fail(invalid_args("headers", call.command, reason)); };
  if (given.is_object()) {
    for (const auto& [name, value] : given.items()) {
      if (!value.is_string()) return bad("`" + name + "`: " + invalid_type(value, "a string"));
      headers.emplace_back(name, value.get<std::string>());
    }
  } else if (given.is_array()) {
    for (const auto& pair : given) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return bad("expected pairs of a name and a value");
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else {
    return bad(invalid_type(given, "a map of header names to values"));
  }
  // Validation runs after all headers are collected, so the first invalid one in list order is
  // reported.
  for (const auto& [name, value] : headers)
    if (!host::platform::valid_http_header(name, value)) return bad("`" + name + "` is not a valid header");
  return headers;
}

// What a found update's install needs, read off the call before the work starts.
struct InstallOrder {
  std::shared_ptr<UpdateRecord> record;
  Channel channel;
  RequestOptions options;
};

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterPlatform platform) : platform_(std::move(platform)) {}

  std::string name() const override { return "updater"; }

  void setup(AppHandle& app) override {
    const Context& context = app.context();
    // An empty product name falls back to the package name; it also forms the prefix of the sweep
    // below.
    product_name_ = !context.product_name.empty() ? context.product_name : context.package.name;
    current_version_ = context.package.version;
    current_version_text_ = to_string(current_version_);
    ca_file_ = context.updater_ca_file;
    // Without an "updater" entry in an object `plugins`, parse_updater_config receives null.
    nlohmann::json settings = context.plugins.is_object() && context.plugins.contains("updater")
                                  ? context.plugins.at("updater")
                                  : nlohmann::json();
    auto config = parse_updater_config(settings, current_version_text_);
    if (config) {
      config_ = std::move(*config);
    } else {
      // Every call then fails with this text; the launcher goes on without self-update.
      config_error_ = config.error();
      log_error(kLogTarget, config_error_);
    }
    // An installer write cut short by a kill stays in its update folder; no later run reuses
    // the folder, so the sweep happens here.
    app.runtime().spawn([temp_dir = platform_.temp_dir, prefix = product_name_ + "-"] {
      // An empty function, or a failed lookup, skips the sweep without logging.
      if (!temp_dir) return;
      auto temp = temp_dir();
      if (!temp) return;
      std::error_code error;
      // Iteration stops at the first error from the directory listing.
      for (std::filesystem::directory_iterator it(*temp, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code ignored;
        // Only directories whose names start with "<product>-" and contain "-updater-" are swept,
        // and symbolic links are excluded. Errors from the type checks are ignored.
        if (name.starts_with(prefix) && name.find("-updater-") != std::string::npos && it->is_directory(ignored) &&
            !it->is_symlink(ignored))
          host::platform::remove_stale_replacement_files(it->path(), false);
      }
    });
  }

  // Both commands read their arguments at once and go on in the background; an install that
  // starts the installer never answers.
  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command == "check") {
      auto request = check_request(call);
      if (!request) {
        // Argument errors are answered at once, before any worker starts.
        answer(call.responder, host::fail(request.error()));
        return true;
      }
      answer_from_worker(app.runtime(), std::move(call.responder),
                         [this, &app, request = std::move(*request)] { return check_reply(request, app); });
      return true;
    }
    if (command == "download_and_install") {
      auto order = install_order(call, app);
      if (!order) {
        answer(call.responder, host::fail(order.error()));
        return true;
      }
      // On success, the KeepUnanswered callback receives the responder, stores it in unanswered_
      // instead of answering, and then exits with code 0.
      auto install = [this, &app, order = std::move(*order)]() -> host::Result<KeepUnanswered> {
        auto started = start_install(order);
        if (!started) return host::fail(started.error());
        // No reply: the process ends now, and the page must not go on to restart it.
        return KeepUnanswered{[this, &app](Responder responder) {
          hold_unanswered(std::move(responder));
          app.exit(0);
        }};
      };
      answer_from_worker(app.runtime(), std::move(call.responder), std::move(install));
      return true;
    }
    // Other commands are left to the caller.
    return false;
  }

 private:
  // The CA file, and the caller's headers and time-out: what both commands send with each request.
  host::Result<RequestOptions> request_options(const Invoke& call) const {
    RequestOptions options;
    options.ca_file = ca_file_;
    auto headers = headers_arg(call);
    if (!headers) return host::fail(headers.error());
    options.headers = std::move(*headers);
    // The time-out is optional, and its parsing errors refuse the call.
    auto timeout = optional_milliseconds_arg(call, "timeout");
    if (!timeout) return host::fail(timeout.error());
    options.timeout = *timeout;
    return options;
  }

  host::Result<CheckRequest> check_request(const Invoke& call) const {
    // A stored config error refuses the call before any argument is read.
    if (!config_error_.empty()) return host::fail(config_error_);
    CheckRequest request;
    request.endpoints = config_.endpoints;
    request.current_version = current_version_;
    request.current_version_text = current_version_text_;
    request.allow_insecure_transport = config_.insecure_transport;
    auto options = request_options(call);
    if (!options) return host::fail(options.error());
    request.request = std::move(*options);
    // A given proxy must have a scheme that url_scheme accepts; an absent one leaves the proxy
    // unset.
    auto proxy = optional_string_arg(call, "proxy");
    if (!proxy) return host::fail(proxy.error());
    if (*proxy) {
      if (auto scheme = host::platform::url_scheme(**proxy); !scheme)
        return host::fail(invalid_args("proxy", call.command, scheme.error()));
    }
    request.request.proxy = *proxy;
    auto target = optional_string_arg(call, "target");
    if (!target) return host::fail(target.error());
    // Without a `target` argument, the request keeps its default platform key.
    if (*target) request.platform_key = **target;
    return request;
  }

  Reply check_reply(const CheckRequest& request, AppHandle& app) const {
    auto outcome = check_for_update(request);
    if (!outcome) return host::fail(outcome.error());
    // The reply always carries all six keys. `version` falls back to the current version, `date`
    // and `body` are null unless the release set them, and `rid` is null unless an update is
    // available.
    nlohmann::json reply = {{"rid", nullptr},
                            {"available", outcome->available},
                            {"currentVersion", current_version_text_},
                            {"version", current_version_text_},
                            {"date", nullptr},
                            {"body", nullptr}};
    // A release can be present while no update is available, and `version` then still shows the
    // server's version.
    if (outcome->release) {
      const auto& release = *outcome->release;
      reply["version"] = release.version_text;
      if (release.pub_date) reply["date"] = *release.pub_date;
      if (release.notes) reply["body"] = *release.notes;
    }
    if (outcome->available) {
      // Depends on check_for_update setting `release` whenever `available` is true.
      const auto& release = *outcome->release;
      auto record = std::make_shared<UpdateRecord>();
      record->product_name = product_name_;
      record->current_version = current_version_text_;
      record->version = release.version_text;
      record->date = release.pub_date;
      record->notes = release.notes;
      record->url = outcome->download.url;
      record->signature = outcome->download.signature;
      // The id returned by resources().add is what download_and_install must send back as its
      // resource id.
      reply["rid"] = app.resources().add(std::move(record));
    }
    return reply;
  }

  host::Result<InstallOrder> install_order(const Invoke& call, AppHandle& app) const {
    if (!config_error_.empty()) return host::fail(config_error_);
    // Checks run in this order: config, resource id, channel, request options, then the record
    // lookup. The first failure is the answer.
    auto rid = resource_id_arg(call.args, call.command);
    if (!rid) return host::fail(rid.error());
    auto channel_id = Channel::parse_argument(optional_arg(call, "onEvent"));
    if (!channel_id) return host::fail(invalid_args("onEvent", call.command, "expected a channel"));
    auto options = request_options(call);
    if (!options) return host::fail(options.error());
    InstallOrder order;
    order.options = std::move(*options);
    // Cleared for the bundle download.
    order.options.https_only = false;
    order.record = app.resources().get<UpdateRecord>(*rid);
    // Refused when the lookup yields no UpdateRecord for that id.
    if (!order.record) return host::fail("resource id " + std::to_string(*rid) + " is not an open update");
    order.channel = app.channel(*channel_id);
    return order;
  }

  // Downloads and verifies the bundle and starts the installer; a failure before the start is
  // the call's answer.
  host::Result<void> start_install(const InstallOrder& order) {
    const UpdateRecord& record = *order.record;
    auto bundle =
        download_bundle(record.url, order.options, [&](const nlohmann::json& event) { order.channel.send(event); });
    if (!bundle) return host::fail(bundle.error());

    InstallInputs inputs;
    // The public key comes from the config, while the signature comes from the release found by
    // the check.
    inputs.pubkey = config_.pubkey;
    inputs.signature = record.signature;
    auto temp = platform_.temp_dir();
    if (!temp) return host::fail(temp.error());
    inputs.temp = *temp;
    inputs.product_name = record.product_name;
    inputs.version_text = record.version;
    inputs.mode = config_.install_mode;
    inputs.launcher_arguments = platform_.launcher_arguments();
    inputs.installer_arguments = config_.installer_args;
    inputs.system_root = platform_.environment("SYSTEMROOT");
    // prepare_install receives the downloaded bundle together with these inputs; a failure is
    // logged and becomes the call's answer.
    auto prepared = prepare_install(*bundle, inputs);
    if (!prepared) {
      log_warn(kLogTarget, "the update was not installed: " + prepared.error());
      return host::fail(prepared.error());
    }

    log_info(kLogTarget, "starting the installer: " + prepared->command.program + " " + prepared->command.parameters);
    // A failed start is only logged and the result is still success, so the caller still exits.
    if (auto started = platform_.start_installer(prepared->command, prepared->installer.path); !started)
      log_warn(kLogTarget, "the installer could not be started: " + started.error());
    return {};
  }

  void hold_unanswered(Responder responder) {
    // Guards unanswered_, which is filled from worker threads.
    std::lock_guard lock(mutex_);
    unanswered_.push_back(std::move(responder));
  }

  UpdaterPlatform platform_;
  std::string product_name_;
  SemanticVersion current_version_;
  std::string current_version_text_;
  std::string ca_file_;
  UpdaterConfig config_;
  std::string config_error_;

  std::mutex mutex_;
  // Responders kept here are never answered.
  std::vector<Responder> unanswered_;
};

}  // namespace

UpdaterPlatform default_updater_platform() {
  UpdaterPlatform platform;
  platform.launcher_arguments = [] {
    // A failure to read the arguments yields an empty list.
    auto arguments = host::platform::current_arguments();
    return arguments ? *arguments : std::vector<std::string>{};
  };
  platform.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // An unset variable gives nullopt, not an empty string.
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  platform.temp_dir = [] { return host::platform::temp_dir(); };
  // The desktop's default handler stands in for the shell's "open" verb; it takes no
  // parameters, so the command line built for the installer is logged above.
  platform.start_installer = [](const InstallerCommand&, const std::filesystem::path& installer) {
    // The command is ignored; only the installer's path is opened.
    return host::platform::open_with_default_handler(installer.string());
  };
  return platform;
}

std::unique_ptr<Service> make_updater_service(UpdaterPlatform platform) {
  return std::make_unique<UpdaterService>(std::move(platform));
}

}  // namespace host::updater

// Global-namespace entry point that uses the default platform.
std::unique_ptr<host::Service> make_updater_service() {
  return host::updater::make_updater_service(host::updater::default_updater_platform());
}
