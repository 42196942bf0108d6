/*
 * Finds the per-user data folder from XDG_DATA_HOME, then HOME, then the password database, and
 * the temporary folder through std::filesystem.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "host/platform/folders.hh"

namespace host::platform {

Result<std::filesystem::path> user_data_dir() {
  // An empty or relative XDG_DATA_HOME is ignored, as the XDG rules ask.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg);
  const char* home = std::getenv("HOME");
  // A relative HOME is passed over for the password entry as well.
  if (home == nullptr || home[0] != '/') {
    const passwd* entry = getpwuid(getuid());
    if (entry == nullptr || entry->pw_dir == nullptr) return fail("the home folder of this user is unknown");
    home = entry->pw_dir;
  }
  return std::filesystem::path(home) / ".local" / "share";
}

Result<std::filesystem::path> temp_dir() {
  std::error_code error;
  auto path = std::filesystem::temp_directory_path(error);
  if (error) return fail("the temporary folder is unknown: " + error.message());
  return path;
}

}  // namespace host::platform
