#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <thread>

#include "host/platform/process.hh"
#include "src/vp_setup/file_io.hh"
#include "src/vp_setup/vp_setup.hh"
#include "src/vp_setup/zip_extract.hh"

namespace vp_setup {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t extra;
    unsigned min_second = 0x80, max_second = 0xbf;
    if (c >= 0xc2 && c <= 0xdf) extra = 1;
    else if (c == 0xe0) extra = 2, min_second = 0xa0;
    else if (c == 0xed) extra = 2, max_second = 0x9f;
    else if (c >= 0xe1 && c <= 0xef) extra = 2;
    else if (c == 0xf0) extra = 3, min_second = 0x90;
    else if (c >= 0xf1 && c <= 0xf3) extra = 3;
    else if (c == 0xf4) extra = 3, max_second = 0x8f;
    else return false;
    if (text.size() - i <= extra) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      unsigned low = k == 1 ? min_second : 0x80, high = k == 1 ? max_second : 0xbf;
      if (next < low || next > high) return false;
    }
    i += extra + 1;
  }
  return true;
}

bool attributes_readable(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// Like a recursive folder removal that refuses anything but a folder (or a link to one,
// which loses only the link).
bool remove_folder(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISLNK(info.st_mode)) return ::unlink(path.c_str()) == 0;
  if (!S_ISDIR(info.st_mode)) return false;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

}  // namespace

tilvex::Result<void> apply_update(std::string update_file, const std::string& app_data_dir) {
  return apply_update(std::move(update_file), app_data_dir, UpdateHooks{});
}

tilvex::Result<void> apply_update(std::string update_file, const std::string& app_data_dir, const UpdateHooks& hooks) {
  detail::print("Applying update: " + update_file + " to " + app_data_dir + "\n");

  auto archive = detail::read_whole_file(update_file);
  if (!archive) return tilvex::fail("Error reading update file");

  ExtractOptions options;
  options.log = current_logger();
  // A damaged archive still lets the script and the clean-up run.
  (void)extract_zip(archive.value(), app_data_dir, options);
  archive.value() = {};

  const std::string patch_script = app_data_dir + "/patch.bat";
  if (attributes_readable(patch_script)) {
    auto ran = tilvex::platform::run_captured("/bin/sh", {patch_script});
    if (!ran) return tilvex::fail("Failed to patch");
    if (!is_utf8(ran->out)) return tilvex::fail("Patch output is not valid UTF-8");
    detail::print(ran->out + "\n");
  }

  if (hooks.pause) hooks.pause(kUpdatePause);
  else std::this_thread::sleep_for(kUpdatePause);
  detail::print("Update applied\n");

  if (::unlink(update_file.c_str()) != 0) return tilvex::fail("Error removing update file");
  if (::unlink(patch_script.c_str()) != 0) return tilvex::fail("Error removing patch file");
  if (!remove_folder(app_data_dir + "/patch")) return tilvex::fail("Error removing patch dir");
  return {};
}

}  // namespace vp_setup
