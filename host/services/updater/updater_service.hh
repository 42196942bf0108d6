#pragma once
// The self-update service "updater": "check" and "download_and_install".
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/app/service.hh"
#include "host/base/result.hh"
#include "host/services/updater/installer_command.hh"

namespace host::updater {

// What the service takes from the operating system; tests replace it.
struct UpdaterPlatform {
  // The process's own command-line arguments without the program's path.
  std::function<std::vector<std::string>()> launcher_arguments;
  std::function<std::optional<std::string>(const std::string& name)> environment;
  std::function<host::Result<std::filesystem::path>()> temp_dir;
  // Starts the installer; its result is logged, never acted on.
  std::function<host::Result<void>(const InstallerCommand& command, const std::filesystem::path& installer)>
      start_installer;
};

UpdaterPlatform default_updater_platform();

std::unique_ptr<host::Service> make_updater_service(UpdaterPlatform platform);

}  // namespace host::updater

std::unique_ptr<host::Service> make_updater_service();
