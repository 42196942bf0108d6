/*
 * Builds the launcher's application context from literals and build settings. It sets the names,
 * the package data with its version parsed as a semantic version, and one undecorated 1366×768
 * main window loading index.html. It also fills in the updater plugin's settings, the permission
 * set, a 32×32 default icon and the embedded asset table. The context keeps only a pointer to the
 * table that launcher_assets() returns.
 */
#include "config/context.hh"

#include <stdexcept>

#include "config/build_settings.hh"
#include "config/permissions.hh"

const host::AssetTable& launcher_assets();
extern const unsigned char launcher_default_icon_rgba[32 * 32 * 4];

namespace tilvex {

host::Context generate_context() {
  host::Context context;
  context.product_name = "Tilvex Pinball";
  context.application_name = "tilvex-pinball";
  context.identifier = "net.tilvex.client";

  context.package.name = "Tilvex Pinball";
  context.package.version_text = tilvex::build::version;
  auto version = host::parse_semantic_version(context.package.version_text);
  // A build version that fails to parse stops context creation with an exception.
  if (!version) throw std::runtime_error("the built-in version is not a semantic version: " + version.error());
  context.package.version = std::move(*version);
  context.package.description = "Tilvex Pinball";
  context.package.package_name = "tilvex-desktop";
  context.package.authors = build::authors;

  host::WindowConfig window;
  window.label = "main";
  window.url = "index.html";
  window.title = "Tilvex Pinball";
  window.width = 1366;
  window.height = 768;
  window.decorations = false;
  context.windows.push_back(window);

  context.plugins["updater"] = {
      {"endpoints", {std::string("https://") + build::updater_host + "/launcher/update/{{current_version}}"}},
      {"pubkey", build::update_pubkey},
      {"windows", {{"installMode", "basicUi"}}},
  };
  context.updater_ca_file = build::updater_ca_file;

  context.permissions = launcher_permission_set();
  context.default_icon.width = 32;
  context.default_icon.height = 32;
  // Copies all 32 × 32 × 4 = 4096 RGBA bytes.
  context.default_icon.rgba.assign(launcher_default_icon_rgba,
                                   launcher_default_icon_rgba + sizeof launcher_default_icon_rgba);
  context.assets = &launcher_assets();
  return context;
}

}  // namespace tilvex
