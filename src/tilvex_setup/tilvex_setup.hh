#pragma once
// Reset of the installation in the application data folder.
#include <string>

#include "host/base/result.hh"

namespace tilvex_setup {

// Deletes the framework folder (as much of it as can be deleted) and "settings.store".
// Fails with "ok" only when "settings.store" exists and cannot be deleted.
host::Result<void> remove_setup_data(const std::string& app_data_dir);

}  // namespace tilvex_setup
