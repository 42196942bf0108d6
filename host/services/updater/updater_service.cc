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
  std::string product_name;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

host::Result<HeaderList> headers_arg(const Invoke& call, const std::string& command) {
  HeaderList headers;
  const Json& given = optional_arg(call, "headers");
  if (given.is_null()) return headers;
  auto bad = [&](const std::string& reason) { return host::fail(invalid_args("headers", command, reason)); };
  if (given.is_object()) {
    for (const auto& [name, value] : given.items()) {
      if (!value.is_string())
        return bad("the value of `" + name + "` is " + describe_json_value(value) + ", expected a string");
      headers.emplace_back(name, value.get<std::string>());
    }
  } else if (given.is_array()) {
    for (const auto& pair : given) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
        return bad("expected pairs of a name and a value");
      headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
  } else {
    return bad(describe_json_value(given) + ", expected a map of header names to values");
  }
  for (const auto& [name, value] : headers)
    if (!host::platform::valid_http_header(name, value)) return bad("`" + name + "` is not a valid header");
  return headers;
}

// Milliseconds, up to about 24.8 days: far more than any request needs, and within what
// libcurl's time-out takes on every platform.
host::Result<std::optional<std::chrono::milliseconds>> timeout_arg(const Invoke& call, const std::string& command) {
  const Json& given = optional_arg(call, "timeout");
  if (given.is_null()) return std::optional<std::chrono::milliseconds>{};
  if (!given.is_number())
    return host::fail(invalid_args("timeout", command, describe_json_value(given) + ", expected milliseconds"));
  auto milliseconds = integer_within(given, 0, 2147483647);
  if (!milliseconds) return host::fail(invalid_args("timeout", command, milliseconds.error() + " milliseconds"));
  return std::optional<std::chrono::milliseconds>{std::chrono::milliseconds(*milliseconds)};
}

host::Result<std::optional<std::string>> optional_string_arg(const Invoke& call, const std::string& key,
                                                             const std::string& command) {
  const Json& given = optional_arg(call, key);
  if (given.is_null()) return std::optional<std::string>{};
  if (!given.is_string())
    return host::fail(invalid_args(key, command, describe_json_value(given) + ", expected a string"));
  return std::optional<std::string>{given.get<std::string>()};
}

class UpdaterService final : public Service {
 public:
  explicit UpdaterService(UpdaterPlatform platform) : platform_(std::move(platform)) {}

  std::string name() const override { return "updater"; }

  void setup(AppHandle& app) override {
    const Context& context = app.context();
    product_name_ = !context.product_name.empty() ? context.product_name : context.package.name;
    current_version_ = context.package.version;
    current_version_text_ = to_string(current_version_);
    ca_file_ = context.updater_ca_file;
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
      if (!temp_dir) return;
      auto temp = temp_dir();
      if (!temp) return;
      std::error_code error;
      for (std::filesystem::directory_iterator it(*temp, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(prefix) && name.find("-updater-") != std::string::npos && it->is_directory(ignored) &&
            !it->is_symlink(ignored))
          host::platform::remove_stale_replacement_files(it->path(), false);
      }
    });
  }

  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    if (command == "check") {
      check(call, app);
      return true;
    }
    if (command == "download_and_install") {
      download_and_install(call, app);
      return true;
    }
    return false;
  }

 private:
  void check(Invoke& call, AppHandle& app) {
    if (!config_error_.empty()) return call.responder.reject(config_error_);
    CheckRequest request;
    request.endpoints = config_.endpoints;
    request.current_version = current_version_;
    request.current_version_text = current_version_text_;
    request.allow_insecure_transport = config_.insecure_transport;
    request.request.ca_file = ca_file_;
    auto headers = headers_arg(call, "check");
    if (!headers) return call.responder.reject(headers.error());
    request.request.headers = std::move(*headers);
    auto timeout = timeout_arg(call, "check");
    if (!timeout) return call.responder.reject(timeout.error());
    request.request.timeout = *timeout;
    auto proxy = optional_string_arg(call, "proxy", "check");
    if (!proxy) return call.responder.reject(proxy.error());
    if (*proxy) {
      if (auto scheme = host::platform::url_scheme(**proxy); !scheme)
        return call.responder.reject(invalid_args("proxy", "check", scheme.error()));
    }
    request.request.proxy = *proxy;
    auto target = optional_string_arg(call, "target", "check");
    if (!target) return call.responder.reject(target.error());
    if (*target) request.platform_key = **target;

    auto responder = std::make_shared<Responder>(std::move(call.responder));
    app.runtime().spawn([this, &app, request = std::move(request), responder] {
      auto outcome = check_for_update(request);
      if (!outcome) return responder->reject(outcome.error());
      nlohmann::json reply = {{"rid", nullptr},
                              {"available", outcome->available},
                              {"currentVersion", current_version_text_},
                              {"version", current_version_text_},
                              {"date", nullptr},
                              {"body", nullptr}};
      if (outcome->release) {
        const auto& release = *outcome->release;
        reply["version"] = release.version_text;
        if (release.pub_date) reply["date"] = *release.pub_date;
        if (release.notes) reply["body"] = *release.notes;
      }
      if (outcome->available) {
        const auto& release = *outcome->release;
        auto record = std::make_shared<UpdateRecord>();
        record->product_name = product_name_;
        record->current_version = current_version_text_;
        record->version = release.version_text;
        record->date = release.pub_date;
        record->notes = release.notes;
        record->url = outcome->download.url;
        record->signature = outcome->download.signature;
        reply["rid"] = app.resources().add(std::move(record));
      }
      responder->resolve(reply);
    });
  }

  void download_and_install(Invoke& call, AppHandle& app) {
    if (!config_error_.empty()) return call.responder.reject(config_error_);
    auto rid = resource_id_arg(call.args, "download_and_install");
    if (!rid) return call.responder.reject(rid.error());
    auto channel_id = Channel::parse_argument(optional_arg(call, "onEvent"));
    if (!channel_id)
      return call.responder.reject(invalid_args("onEvent", "download_and_install", "expected a channel"));
    RequestOptions options;
    options.ca_file = ca_file_;
    options.https_only = false;
    auto headers = headers_arg(call, "download_and_install");
    if (!headers) return call.responder.reject(headers.error());
    options.headers = std::move(*headers);
    auto timeout = timeout_arg(call, "download_and_install");
    if (!timeout) return call.responder.reject(timeout.error());
    options.timeout = *timeout;

    auto record = app.resources().get<UpdateRecord>(*rid);
    if (!record) return call.responder.reject("resource id " + std::to_string(*rid) + " is not an open update");

    Channel channel = app.channel(*channel_id);
    auto responder = std::make_shared<Responder>(std::move(call.responder));
    app.runtime().spawn([this, &app, channel, responder, options = std::move(options), record] {
      auto bundle = download_bundle(record->url, options, [&](const nlohmann::json& event) { channel.send(event); });
      if (!bundle) return responder->reject(bundle.error());

      InstallInputs inputs;
      inputs.pubkey = config_.pubkey;
      inputs.signature = record->signature;
      auto temp = platform_.temp_dir();
      if (!temp) return responder->reject(temp.error());
      inputs.temp = *temp;
      inputs.product_name = record->product_name;
      inputs.version_text = record->version;
      inputs.mode = config_.install_mode;
      inputs.launcher_arguments = platform_.launcher_arguments();
      inputs.installer_arguments = config_.installer_args;
      inputs.system_root = platform_.environment("SYSTEMROOT");
      auto prepared = prepare_install(*bundle, inputs);
      if (!prepared) {
        log_warn(kLogTarget, "the update was not installed: " + prepared.error());
        return responder->reject(prepared.error());
      }

      log_info(kLogTarget, "starting the installer: " + prepared->command.program + " " + prepared->command.parameters);
      if (auto started = platform_.start_installer(prepared->command, prepared->installer.path); !started)
        log_warn(kLogTarget, "the installer could not be started: " + started.error());
      {
        // No reply: the process ends now, and the page must not go on to restart it.
        std::lock_guard lock(mutex_);
        unanswered_.push_back(responder);
      }
      app.exit(0);
    });
  }

  UpdaterPlatform platform_;
  std::string product_name_;
  SemanticVersion current_version_;
  std::string current_version_text_;
  std::string ca_file_;
  UpdaterConfig config_;
  std::string config_error_;

  std::mutex mutex_;
  std::vector<std::shared_ptr<Responder>> unanswered_;
};

}  // namespace

UpdaterPlatform default_updater_platform() {
  UpdaterPlatform platform;
  platform.launcher_arguments = [] {
    auto arguments = host::platform::current_arguments();
    return arguments ? *arguments : std::vector<std::string>{};
  };
  platform.environment = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  platform.temp_dir = [] { return host::platform::temp_dir(); };
  // The desktop's default handler stands in for the shell's "open" verb; it takes no
  // parameters, so the command line built for the installer is logged above.
  platform.start_installer = [](const InstallerCommand&, const std::filesystem::path& installer) {
    return host::platform::open_with_default_handler(installer.string());
  };
  return platform;
}

std::unique_ptr<Service> make_updater_service(UpdaterPlatform platform) {
  return std::make_unique<UpdaterService>(std::move(platform));
}

}  // namespace host::updater

std::unique_ptr<host::Service> make_updater_service() {
  return host::updater::make_updater_service(host::updater::default_updater_platform());
}
