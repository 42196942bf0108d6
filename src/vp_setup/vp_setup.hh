#pragma once
// The engine's files and processes: engine update archives, table installation, engine
// start and NVRAM read. Paths are built by appending "/" and parts to the folder texts given.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hh"
#include "src/vp_setup/logger.hh"

namespace vp_setup {

// The fixed pause after an update's patch step, script or no script.
inline constexpr std::chrono::milliseconds kUpdatePause{10000};

// The update file is read into memory whole: an engine release is a few hundred MiB at most.
inline constexpr std::uint64_t kMaxUpdateFileBytes = std::uint64_t{1} << 30;

// NVRAM files are a few KiB; anything near this is not one.
inline constexpr std::uint64_t kMaxNvramFileBytes = std::uint64_t{16} << 20;

struct UpdateHooks {
  // Stands in for the pause (tests); always called with kUpdatePause. Empty: the thread sleeps.
  std::function<void(std::chrono::milliseconds)> pause;
};

// Applies the engine update archive at `update_file` (a regular file of at most
// kMaxUpdateFileBytes) to the application data folder: extracts it there, runs its "patch.bat"
// through /bin/sh, pauses 10 seconds, then deletes the archive, "patch.bat" and the folder
// "patch". A failed extraction runs no script, still pauses and removes, and is the failure.
host::Result<void> apply_update(const std::string& update_file, const std::string& app_data_dir);
host::Result<void> apply_update(const std::string& update_file, const std::string& app_data_dir,
                                const UpdateHooks& hooks);

// Copies the downloaded table and ROM from the temporary folder into the framework folder.
// Refuses names that are not plain file names; tries both copies, then fails naming each
// copy that failed.
host::Result<void> install_table(const std::string& table_file, const std::string& rom_file,
                                 const std::string& app_data_dir, const std::string& temp_dir);

// Starts the engine on an installed table and returns once it has ended, whatever its status.
host::Result<void> launch_vpx(const std::string& table_name, const std::string& app_data_dir, bool use_legacy);

// The bytes of the ROM's NVRAM file; none when the file does not exist.
host::Result<std::vector<std::uint8_t>> read_nvram(const std::string& rom_file, const std::string& app_data_dir);

// Not empty, neither "/" nor "\" in it, neither "." nor "..".
bool is_plain_file_name(std::string_view name);

// The ROM file stem of a ROM path: its last component ("/" and "\" separate; empty and "."
// components are passed over) up to its last dot, unless that dot is the first character.
// None when the last component is "..".
std::optional<std::string> rom_file_stem(std::string_view rom_path);

}  // namespace vp_setup
