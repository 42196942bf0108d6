#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

#include "src/tilvex_setup/tilvex_setup.hh"

namespace tilvex_setup {

namespace {

// Deletes what it can and goes on past what it cannot (a file in use, a locked folder):
// a reset should leave as little of the old engine behind as possible. Links are removed,
// never followed.
void remove_tree(const std::filesystem::path& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    std::vector<std::filesystem::path> children;
    std::error_code error;
    for (std::filesystem::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
      children.push_back(it->path());
    for (const auto& child : children) remove_tree(child);
    ::rmdir(path.c_str());
  } else {
    ::unlink(path.c_str());
  }
}

bool attributes_readable(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

tilvex::Result<void> remove_setup_data(const std::string& app_data_dir) {
  const std::string framework = app_data_dir + "/framework";
  if (attributes_readable(framework)) remove_tree(framework);
  const std::string settings = app_data_dir + "/settings.store";
  if (attributes_readable(settings) && ::unlink(settings.c_str()) != 0) return tilvex::fail("ok");
  return {};
}

}  // namespace tilvex_setup
