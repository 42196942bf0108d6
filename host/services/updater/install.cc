/*
 * Downloads a bundle into memory while reporting progress events, and turns a verified bundle into
 * an installer on disk plus its command line. prepare_install runs its three steps in a fixed
 * order: minisign verification, writing the installer, then building the command.
 */
#include "host/services/updater/install.hh"

#include "host/services/updater/minisign.hh"

namespace host::updater {

host::Result<std::string> download_bundle(const std::string& url, const RequestOptions& options,
                                          const std::function<void(const nlohmann::json&)>& send_event) {
  BodyHandler handler;
  // The handlers capture send_event by reference; they are only called during the http_get call
  // below, while send_event is still alive.
  handler.on_start = [&](std::optional<std::uint64_t> length) {
    nlohmann::json data = {{"contentLength", nullptr}};
    if (length) data["contentLength"] = *length;
    send_event({{"event", "Started"}, {"data", data}});
  };
  handler.on_chunk = [&](std::size_t length) {
    send_event({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
  };
  auto response = http_get(url, "application/octet-stream", options, &handler);
  if (!response) return host::fail(response.error());
  // Because a handler is passed, a non-2xx answer arrives without its body and is reported by
  // status and reason only. Finished is sent only after a 2xx answer.
  if (response->status < 200 || response->status > 299)
    return host::fail("Download request failed with status: " + std::to_string(response->status) + " " +
                      response->reason);
  send_event({{"event", "Finished"}});
  return std::move(response->body);
}

host::Result<PreparedInstall> prepare_install(const std::string& bundle, const InstallInputs& inputs) {
  if (auto verified = verify_minisign(inputs.pubkey, inputs.signature, bundle); !verified)
    return host::fail(verified.error());
  // Reached only after verification passes, so a bundle whose signature fails never touches the
  // file system.
  auto installer = write_installer(bundle, inputs.temp, inputs.product_name, inputs.version_text);
  if (!installer) return host::fail(installer.error());
  auto command = build_installer_command(installer->kind, installer->path, inputs.mode, inputs.launcher_arguments,
                                         inputs.installer_arguments, inputs.system_root);
  return PreparedInstall{*installer, std::move(command)};
}

}  // namespace host::updater
