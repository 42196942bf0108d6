/*
 * Reads the `plugins.updater` object into an UpdaterConfig and rejects any field of the wrong type
 * with a message naming that field. Missing or null optional fields keep the struct's defaults.
 * The insecure-transport flag is read first because the endpoint check depends on it. Each
 * endpoint is checked after its placeholders are expanded with the running version.
 */
#include "host/services/updater/config.hh"

#include "host/platform/http_client.hh"
#include "host/services/updater/release.hh"

namespace host::updater {
namespace {

host::Result<std::vector<std::string>> string_list(const nlohmann::json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  // A missing or null key gives an empty list; any non-string item rejects the whole list.
  if (it == object.end() || it->is_null()) return out;
  if (!it->is_array())
    return host::fail(std::string("invalid updater configuration: `") + key + "` must be a list of strings");
  for (const auto& item : *it) {
    if (!item.is_string())
      return host::fail(std::string("invalid updater configuration: `") + key + "` must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

host::Result<UpdaterConfig> parse_updater_config(const nlohmann::json& config, const std::string& version_text) {
  if (!config.is_object()) return host::fail("invalid updater configuration: an object is expected");
  UpdaterConfig out;

  // Must stay before the endpoint loop, which accepts "http" only when this flag is true.
  if (auto it = config.find("dangerousInsecureTransportProtocol"); it != config.end() && !it->is_null()) {
    if (!it->is_boolean())
      return host::fail("invalid updater configuration: `dangerousInsecureTransportProtocol` must be a boolean");
    out.insecure_transport = it->get<bool>();
  }

  auto endpoints = string_list(config, "endpoints");
  if (!endpoints) return host::fail(endpoints.error());
  for (const auto& endpoint : *endpoints) {
    // Expanded with version_text so the scheme is read from the address that will actually be
    // requested.
    auto scheme = host::platform::url_scheme(expand_endpoint(endpoint, version_text));
    if (!scheme) return host::fail("invalid updater configuration: " + scheme.error());
    // Any scheme other than https is refused, and http is accepted only with the flag; no other
    // scheme is ever allowed.
    if (*scheme != "https" && !(out.insecure_transport && *scheme == "http"))
      return host::fail("The configured updater endpoint must use a secure protocol like `https`.");
  }
  out.endpoints = std::move(*endpoints);

  auto pubkey = config.find("pubkey");
  // Only the type is checked here; the base64 and minisign form of the key are checked when a
  // bundle is verified.
  if (pubkey == config.end() || !pubkey->is_string())
    return host::fail("invalid updater configuration: `pubkey` must be the base64 text of the update public key");
  out.pubkey = pubkey->get<std::string>();

  // Without a `windows` object, install_mode stays Passive and installer_args stays empty.
  if (auto windows = config.find("windows"); windows != config.end() && !windows->is_null()) {
    if (!windows->is_object()) return host::fail("invalid updater configuration: `windows` must be an object");
    std::optional<std::string> mode;
    // A present but null installMode is treated like a missing one and becomes Passive through
    // parse_install_mode.
    if (auto it = windows->find("installMode"); it != windows->end() && !it->is_null()) {
      if (!it->is_string()) return host::fail("invalid updater configuration: `installMode` must be a string");
      mode = it->get<std::string>();
    }
    auto install_mode = parse_install_mode(mode);
    if (!install_mode) return host::fail("invalid updater configuration: " + install_mode.error());
    out.install_mode = *install_mode;
    auto args = string_list(*windows, "installerArgs");
    if (!args) return host::fail(args.error());
    out.installer_args = std::move(*args);
  }
  return out;
}

}  // namespace host::updater
