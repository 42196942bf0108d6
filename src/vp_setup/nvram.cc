/*
 * Reads a ROM's NVRAM file. The stem of the ROM's last path component names "<stem>.nv" in the
 * nvram folder beside the roms folder. That file is read whole, up to kMaxNvramFileBytes.
 */
#include "host/platform/files.hh"
#include "src/vp_setup/vp_setup.hh"

namespace vp_setup {

std::optional<std::string> rom_file_stem(std::string_view rom_path) {
  std::string_view last;
  std::size_t at = 0;
  // The "<=" visits the text after the last separator too; at then passes the end and the loop
  // stops.
  while (at <= rom_path.size()) {
    std::size_t end = rom_path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = rom_path.size();
    std::string_view component = rom_path.substr(at, end - at);
    // For "a/b.zip/" the final empty component is skipped, so last stays "b.zip".
    if (!component.empty() && component != ".") last = component;
    at = end + 1;
  }
  if (last == "..") return std::nullopt;
  std::size_t dot = last.rfind('.');
  // A leading dot keeps the name whole (".zip" stays ".zip"); "b.tar.gz" gives "b.tar".
  if (dot == std::string_view::npos || dot == 0) return std::string(last);
  return std::string(last.substr(0, dot));
}

host::Result<std::vector<std::uint8_t>> read_nvram(const std::string& rom_file, const std::string& app_data_dir) {
  const std::string rom_path = app_data_dir + "/framework/VPinMame/roms/" + rom_file;
  // The stem comes from the full path, so a rom_file containing separators contributes only its
  // last component.
  auto stem = rom_file_stem(rom_path);
  if (!stem) return host::fail("No NVRAM file name for ROM \"" + rom_file + "\"");
  const std::string nvram = app_data_dir + "/framework/VPinMame/nvram/" + *stem + ".nv";

  // A status that cannot be read counts as no file: the result is empty bytes, not a failure.
  if (!host::platform::file_status(nvram)) return std::vector<std::uint8_t>{};
  // The existence check proper: only "not found" is an answer.
  if (host::platform::probe_presence(nvram) == host::platform::Presence::kUnknown)
    return host::fail("Error checking if nvram exists");

  // A file that is too large or not regular fails with the same message as an unreadable one.
  auto bytes = host::platform::read_regular_file(nvram, kMaxNvramFileBytes);
  if (!bytes) return host::fail("Error reading nvram file");
  return std::vector<std::uint8_t>(bytes.bytes.begin(), bytes.bytes.end());
}

}  // namespace vp_setup
