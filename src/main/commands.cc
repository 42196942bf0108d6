#include "src/main/commands.hh"

#include <array>
#include <memory>
#include <string_view>

#include "host/app/arguments.hh"
#include "host/app/main_thread.hh"
#include "host/app/reply.hh"
#include "src/tilvex_setup/tilvex_setup.hh"
#include "src/vp_setup/vp_setup.hh"

namespace tilvex {

namespace {

// The folders as text for the engine's paths: the data folder without a trailing separator,
// the temporary folder with one, as the platform's temporary-path query gives it.
host::Result<std::string> app_data_text(host::AppHandle& app) {
  auto folder = app.base_directory(host::BaseDirectory::AppData);
  if (!folder) return host::fail(folder.error());
  return folder->native();
}

host::Result<std::string> temp_text(host::AppHandle& app) {
  auto folder = app.base_directory(host::BaseDirectory::Temp);
  if (!folder) return host::fail(folder.error());
  std::string text = folder->native();
  if (text.back() != '/') text += '/';
  return text;
}

// Reads the arguments in order; the first refusal answers the call.
template <class... Results>
bool all_read(host::Invoke& call, const Results&... results) {
  bool failed = false;
  ((failed || results.ok() ? void()
                           : (host::answer(call.responder, host::fail(results.error())), failed = true, void())),
   ...);
  return !failed;
}

void run_inline_get_rom_file(host::Invoke& call, host::AppHandle& app) {
  auto rom = host::string_arg(call, "romFile");
  if (!all_read(call, rom)) return;
  auto bytes = get_rom_file(app, rom.value());
  // Written as text at once: a JSON value with one element per byte costs far more.
  if (!bytes) return host::answer(call.responder, host::fail(bytes.error()));
  call.responder.resolve_raw_json(bytes_as_json_array(*bytes));
}

void run_inline_setup_update(host::Invoke& call, host::AppHandle& app) {
  auto update_file = host::string_arg(call, "updateFile");
  if (!all_read(call, update_file)) return;
  host::answer(call.responder, call_vp_setup_update(app, update_file.value()));
}

void run_inline_install_table(host::Invoke& call, host::AppHandle& app) {
  auto table = host::string_arg(call, "tableFile");
  if (!all_read(call, table)) return;
  auto rom = host::string_arg(call, "romFile");
  if (!all_read(call, rom)) return;
  host::answer(call.responder, call_vp_install_table(app, table.value(), rom.value()));
}

void run_task_run_vpx(host::Invoke& call, host::AppHandle& app) {
  auto table = host::string_arg(call, "tableName");
  if (!all_read(call, table)) return;
  auto legacy = host::bool_arg(call, "useLegacy");
  if (!all_read(call, legacy)) return;
  host::answer(call.responder, run_vpx(app, table.value(), legacy.value()));
}

void run_task_reset_setup(host::Invoke& call, host::AppHandle& app) { host::answer(call.responder, reset_setup(app)); }

void run_task_discord(host::Invoke& call, host::AppHandle& app) {
  auto details = host::string_arg(call, "details");
  if (!all_read(call, details)) return;
  auto state_text = host::string_arg(call, "stateText");
  if (!all_read(call, state_text)) return;
  auto image = host::string_arg(call, "image");
  if (!all_read(call, image)) return;
  auto state = app.state_of<DiscordState>();
  if (!state) {
    host::answer(call.responder, host::fail("the presence state is not managed"));
    return;
  }
  host::answer(call.responder, update_discord_presence(*state, std::move(details.value()),
                                                       std::move(state_text.value()), std::move(image.value())));
}

using CommandBody = void (*)(host::Invoke&, host::AppHandle&);

struct CommandEntry {
  const char* name;
  bool inline_on_main;
  CommandBody body;
};

constexpr std::array kCommands{
    CommandEntry{"call_vp_setup_update", true, run_inline_setup_update},
    CommandEntry{"call_vp_install_table", true, run_inline_install_table},
    CommandEntry{"get_rom_file", true, run_inline_get_rom_file},
    CommandEntry{"run_vpx", false, run_task_run_vpx},
    CommandEntry{"reset_setup", false, run_task_reset_setup},
    CommandEntry{"update_discord_presence", false, run_task_discord},
};

// Names are compared byte for byte, letter case included.
const CommandEntry* command_for(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string bytes_as_json_array(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ',';
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

bool app_invoke_handler(host::Invoke& call, host::AppHandle& app) {
  const CommandEntry* command = command_for(call.command);
  if (command == nullptr) return false;
  if (command->inline_on_main) {
    host::check_main_thread(command->name);
    command->body(call, app);
    return true;
  }
  auto task = std::make_shared<host::Invoke>(std::move(call));
  app.runtime().spawn([task, &app, body = command->body] { body(*task, app); });
  return true;
}

host::Result<void> call_vp_setup_update(host::AppHandle& app, const std::string& update_file) {
  auto app_data = app_data_text(app);
  if (!app_data) return host::fail(app_data.error());
  return vp_setup::apply_update(update_file, *app_data);
}

host::Result<void> call_vp_install_table(host::AppHandle& app, const std::string& table_file,
                                         const std::string& rom_file) {
  auto app_data = app_data_text(app);
  if (!app_data) return host::fail(app_data.error());
  auto temp = temp_text(app);
  if (!temp) return host::fail(temp.error());
  return vp_setup::install_table(table_file, rom_file, *app_data, *temp);
}

host::Result<std::vector<std::uint8_t>> get_rom_file(host::AppHandle& app, const std::string& rom_file) {
  auto app_data = app_data_text(app);
  if (!app_data) return host::fail(app_data.error());
  return vp_setup::read_nvram(rom_file, *app_data);
}

host::Result<void> run_vpx(host::AppHandle& app, const std::string& table_name, bool use_legacy) {
  auto app_data = app_data_text(app);
  if (!app_data) return host::fail(app_data.error());
  return vp_setup::launch_vpx(table_name, *app_data, use_legacy);
}

host::Result<void> reset_setup(host::AppHandle& app) {
  auto app_data = app_data_text(app);
  if (!app_data) return host::fail(app_data.error());
  return tilvex_setup::remove_setup_data(*app_data);
}

}  // namespace tilvex
