#pragma once
// The launcher's six commands and their dispatcher.
#include <cstdint>
#include <string>
#include <vector>

#include "host/app/app_handle.hh"
#include "host/app/invoke.hh"
#include "host/base/result.hh"
#include "src/discord/discord_presence.hh"

namespace tilvex {

// Handles the names of the command set: inline commands answer before it returns, the
// others start a detached task. False (and no answer) for any other name.
bool app_invoke_handler(host::Invoke& call, host::AppHandle& app);

host::Result<void> call_vp_setup_update(host::AppHandle& app, const std::string& update_file);
host::Result<void> call_vp_install_table(host::AppHandle& app, const std::string& table_file,
                                         const std::string& rom_file);
host::Result<std::vector<std::uint8_t>> get_rom_file(host::AppHandle& app, const std::string& rom_file);
host::Result<void> run_vpx(host::AppHandle& app, const std::string& table_name, bool use_legacy);
host::Result<void> reset_setup(host::AppHandle& app);

// "[0,255,16]": the reply of get_rom_file.
std::string bytes_as_json_array(const std::vector<std::uint8_t>& bytes);

}  // namespace tilvex
