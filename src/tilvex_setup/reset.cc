#include <string>

#include "host/platform/files.hh"
#include "src/tilvex_setup/tilvex_setup.hh"

namespace tilvex_setup {

namespace {

bool attributes_readable(const std::string& path) { return host::platform::file_status(path).ok(); }

}  // namespace

host::Result<void> remove_setup_data(const std::string& app_data_dir) {
  const std::string framework = app_data_dir + "/framework";
  // A reset should leave as little of the old engine behind as possible: what cannot be
  // removed (a file in use, a locked folder) is passed over, and links are never followed.
  if (attributes_readable(framework)) host::platform::remove_tree_best_effort(framework);
  const std::string settings = app_data_dir + "/settings.store";
  if (attributes_readable(settings) && !host::platform::remove_file(settings)) return host::fail("ok");
  return {};
}

}  // namespace tilvex_setup
