#pragma once
// The application context that the launcher hands to the host: identity, the one window,
// the self-update settings, the permission set and the embedded assets.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/app/permissions.hh"
#include "host/app/semantic_version.hh"

namespace host {

class AssetTable;

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string version_text;
  std::string description;
  std::string package_name;
  std::string authors;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800;
  int height = 600;
  bool decorations = true;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // rows top to bottom, 4 bytes a pixel
};

struct Context {  // NOLINT(bugprone-exception-escape): the throw it finds is an unreachable branch of nlohmann::json's
                  // noexcept constructor
  std::string product_name;
  std::string application_name;  // the program's own name, by which a WebDriver session asks for it
  std::string identifier;        // name of the application data folder
  PackageInfo package;
  std::vector<WindowConfig> windows;
  nlohmann::json plugins;  // service name -> its configuration (e.g. "updater")
  PermissionSet permissions;
  Icon default_icon;
  const AssetTable* assets = nullptr;
  std::string updater_ca_file;  // test builds only: extra CA trusted by the self-update service
};

}  // namespace host
