#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "host/base/utf8.hh"
#include "host/platform/files.hh"
#include "host/platform/process.hh"
#include "src/vp_setup/messages.hh"
#include "src/vp_setup/vp_setup.hh"
#include "src/vp_setup/zip_extract.hh"

namespace vp_setup {

namespace {

namespace platform = host::platform;

bool attributes_readable(const std::string& path) { return platform::file_status(path).ok(); }

// Like a recursive folder removal that refuses anything but a folder (or a link to one,
// which loses only the link).
bool remove_folder(const std::string& path) {
  auto status = platform::file_status(path, platform::Links::kKeep);
  if (!status) return false;
  if (status->kind == platform::FileKind::kLink) return platform::remove_file(path).ok();
  if (status->kind != platform::FileKind::kFolder) return false;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  return !error;
}

// The reply keeps the plain text for a file that cannot be read and names what was refused.
std::string read_failure_text(const platform::WholeFile& file) {
  switch (*file.problem) {
    case platform::ReadProblem::kNotRegularFile: return "Error reading update file: not a regular file";
    case platform::ReadProblem::kTooLarge:
      return "Error reading update file: larger than " + detail::size_text(kMaxUpdateFileBytes);
    case platform::ReadProblem::kUnreadable: break;
  }
  return "Error reading update file";
}

}  // namespace

host::Result<void> apply_update(const std::string& update_file, const std::string& app_data_dir) {
  return apply_update(update_file, app_data_dir, UpdateHooks{});
}

host::Result<void> apply_update(const std::string& update_file, const std::string& app_data_dir,
                                const UpdateHooks& hooks) {
  detail::print("Applying update: " + update_file + " to " + app_data_dir + "\n");

  auto archive = platform::read_regular_file(update_file, kMaxUpdateFileBytes);
  if (!archive) return host::fail(read_failure_text(archive));

  ExtractOptions options;
  options.log = current_logger();
  auto extracted = extract_zip(archive.bytes, app_data_dir, options);
  host::platform::FileBytes().swap(archive.bytes);  // the archive's memory goes back before the script runs

  const std::string patch_script = app_data_dir + "/patch.bat";
  // A half-extracted archive is not patched: its script may rely on files that never landed.
  if (extracted && attributes_readable(patch_script)) {
    auto ran = platform::run_captured("/bin/sh", {patch_script});
    if (!ran) return host::fail("Failed to patch");
    if (!host::is_utf8(ran->out)) return host::fail("Patch output is not valid UTF-8");
    detail::print(ran->out + "\n");
  }

  if (hooks.pause) hooks.pause(kUpdatePause);
  else std::this_thread::sleep_for(kUpdatePause);

  if (!extracted) {
    detail::print("Update not applied: " + extracted.error() + "\n");
    // Every leftover goes, so the next start downloads the update again onto a clean slate
    // and no stale script of this archive runs after another one.
    (void)platform::remove_file(update_file);
    (void)platform::remove_file(patch_script);
    remove_folder(app_data_dir + "/patch");
    return host::fail("Error extracting update file: " + extracted.error());
  }
  detail::print("Update applied\n");

  if (!platform::remove_file(update_file)) return host::fail("Error removing update file");
  if (!platform::remove_file(patch_script)) return host::fail("Error removing patch file");
  if (!remove_folder(app_data_dir + "/patch")) return host::fail("Error removing patch dir");
  return {};
}

}  // namespace vp_setup
