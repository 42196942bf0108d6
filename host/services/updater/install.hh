#pragma once
// Download, verification and the installer's preparation, up to the point of starting it.
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hh"
#include "host/services/updater/bundle.hh"
#include "host/services/updater/http.hh"
#include "host/services/updater/installer_command.hh"

namespace host::updater {

// GETs the bundle into memory, sending {"event":"Started","data":{"contentLength":N|null}},
// one {"event":"Progress","data":{"chunkLength":N}} per chunk, then {"event":"Finished"}.
host::Result<std::string> download_bundle(const std::string& url, const RequestOptions& options,
                                          const std::function<void(const nlohmann::json&)>& send_event);

struct PreparedInstall {
  Installer installer;
  InstallerCommand command;
};

struct InstallInputs {
  std::string pubkey;     // base64 of the public key text
  std::string signature;  // base64 of the signature text
  std::filesystem::path temp;
  std::string product_name;
  std::string version_text;  // the release's
  InstallMode mode = InstallMode::Passive;
  std::vector<std::string> launcher_arguments;  // without the program's path
  std::vector<std::string> installer_arguments;
  std::optional<std::string> system_root;
};

// Verifies the bundle first: when that fails, nothing is written.
host::Result<PreparedInstall> prepare_install(const std::string& bundle, const InstallInputs& inputs);

}  // namespace host::updater
