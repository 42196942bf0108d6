#include "config/context.hh"

#include <stdexcept>

#include "config/build_settings.hh"
#include "config/permissions.hh"

const host::AssetTable& launcher_assets();
extern const unsigned char launcher_default_icon_rgba[32 * 32 * 4];

namespace tilvex {

namespace {
bool parse_number(const std::string& text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  out = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}
}  // namespace

bool parse_semantic_version(const std::string& text, host::SemanticVersion& version) {
  std::string core = text;
  version.build.clear();
  version.pre_release.clear();
  if (auto plus = core.find('+'); plus != std::string::npos) {
    version.build = core.substr(plus + 1);
    core.resize(plus);
    if (version.build.empty()) return false;
  }
  if (auto dash = core.find('-'); dash != std::string::npos) {
    version.pre_release = core.substr(dash + 1);
    core.resize(dash);
    if (version.pre_release.empty()) return false;
  }
  auto first = core.find('.');
  auto second = first == std::string::npos ? std::string::npos : core.find('.', first + 1);
  if (second == std::string::npos || core.find('.', second + 1) != std::string::npos) return false;
  return parse_number(core.substr(0, first), version.major) &&
         parse_number(core.substr(first + 1, second - first - 1), version.minor) &&
         parse_number(core.substr(second + 1), version.patch);
}

host::Context generate_context() {
  host::Context context;
  context.product_name = "Tilvex Pinball";
  context.application_name = "tilvex-pinball";
  context.identifier = "net.tilvex.client";

  context.package.name = "Tilvex Pinball";
  context.package.version_text = tilvex::build::version;
  if (!parse_semantic_version(context.package.version_text, context.package.version))
    throw std::runtime_error("the built-in version is not a semantic version");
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
  context.default_icon.rgba.assign(launcher_default_icon_rgba, launcher_default_icon_rgba + sizeof launcher_default_icon_rgba);
  context.assets = &launcher_assets();
  return context;
}

}  // namespace tilvex
