/*
 * Carries out the two engine actions that touch files and processes. Installing a table checks
 * both names, then copies the table and its ROM from the temporary folder into the framework's
 * tables and ROM folders, replacing earlier copies. Launching starts the engine executable inside
 * the framework folder and waits for it to end. The table path passed to the engine is relative to
 * that working folder, which matches where install_table puts tables.
 */
#include "host/platform/process.hh"
#include "host/platform/replacement_file.hh"
#include "src/vp_setup/messages.hh"
#include "src/vp_setup/vp_setup.hh"

namespace vp_setup {

bool is_plain_file_name(std::string_view name) {
  // Rejects empty names, any '/' or '\', and exactly "." or ".."; names such as "..x" and "a.b"
  // pass.
  return !name.empty() && name.find_first_of("/\\") == std::string_view::npos && name != "." && name != "..";
}

host::Result<void> install_table(const std::string& table_file, const std::string& rom_file,
                                 const std::string& app_data_dir, const std::string& temp_dir) {
  // The names come from the service; anything but a plain name could reach outside the folders.
  if (!is_plain_file_name(table_file))
    return host::fail("Refused table file name \"" + table_file + "\": not a plain file name");
  if (!is_plain_file_name(rom_file))
    return host::fail("Refused ROM file name \"" + rom_file + "\": not a plain file name");

  detail::print("Installing table: " + table_file + " and " + rom_file + "\n");
  // The ROM copy is tried whatever became of the table's, so one reply names every failure.
  auto table = host::platform::copy_file_replacing(temp_dir + "/" + table_file,
                                                   app_data_dir + "/framework/tables/" + table_file);
  auto rom = host::platform::copy_file_replacing(temp_dir + "/" + rom_file,
                                                 app_data_dir + "/framework/VPinMame/roms/" + rom_file);
  if (table && rom) return {};
  std::string failed;
  if (!table) failed = "the table file " + table_file + " (" + table.error() + ")";
  // When both copies fail, the message reads "Failed to copy the table file T (e1) and the ROM
  // file R (e2)".
  if (!rom) failed += (failed.empty() ? "" : " and ") + ("the ROM file " + rom_file + " (" + rom.error() + ")");
  return host::fail("Failed to copy " + failed);
}

host::Result<void> launch_vpx(const std::string& table_name, const std::string& app_data_dir, bool use_legacy) {
  const std::string table_argument = "tables/" + table_name;
  const std::string framework = app_data_dir + "/framework";
  const std::string executable = framework + (use_legacy ? "/VPinballX.exe" : "/VPinballX64.exe");
  detail::print("running: " + table_argument + "\n");

  host::platform::SpawnOptions options;
  options.args = {"-minimized", "-exit", "-play", table_argument};
  options.working_dir = framework;
  auto engine = host::platform::spawn(executable, options);
  if (!engine) return host::fail("OK");
  auto status = engine->wait();
  if (!status) return host::fail("failed to run");
  detail::print("ended, status: " + status->text() + "\n");
  // Success means only that the engine started and was waited for; its exit status is printed, not
  // checked.
  return {};
}

}  // namespace vp_setup
