#pragma once
// The self-update settings of the application context (`plugins.updater`).
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/base/result.hh"
#include "host/services/updater/installer_command.hh"

namespace host::updater {

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of the minisign public key text
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;  // extra installer arguments, none by default
  bool insecure_transport = false;          // `dangerousInsecureTransportProtocol`
};

// Refuses an endpoint that is not https (unless the insecure setting is true) with
// "The configured updater endpoint must use a secure protocol like `https`.".
host::Result<UpdaterConfig> parse_updater_config(const nlohmann::json& config, const std::string& version_text);

}  // namespace host::updater
