#pragma once
// Known folders of the platform.
#include <filesystem>

#include "host/base/result.hh"

namespace host::platform {

// The per-user data folder: $XDG_DATA_HOME, else ~/.local/share.
Result<std::filesystem::path> user_data_dir();
// The system's temporary folder.
Result<std::filesystem::path> temp_dir();

}  // namespace host::platform
