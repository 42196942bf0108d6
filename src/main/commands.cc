/*
 * Maps command names from the host's invoke mechanism to launcher actions and runs them.
 * app_invoke_handler looks the name up in kCommands. Inline entries read their arguments and
 * answer on the calling main thread. Task entries are moved to a worker, whose returned result
 * becomes the answer. Arguments are read first, and the first refusal among them is sent as the
 * answer before any work starts. The public actions each resolve the application data folder, plus
 * the temporary folder for table installs, and hand the paths as text to the vp_setup or
 * tilvex_setup routines.
 */
#include "src/main/commands.hh"

#include <array>
#include <memory>
#include <optional>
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
  // Only '/' is tested: an empty path becomes "/", "/tmp" becomes "/tmp/", and a path already
  // ending in '/' is left alone.
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

// The first refusal among the arguments read, in the order given.
template <class... Results>
std::optional<host::Failure> first_refusal(const Results&... results) {
  std::optional<host::Failure> refusal;
  ((refusal || results.ok() ? void() : void(refusal = host::fail(results.error()))), ...);
  return refusal;
}

// Inline commands hold the main thread until they answer; task commands run on a worker, which
// answers with what they return.
using InlineBody = void (*)(host::Invoke&, host::AppHandle&);
using TaskBody = host::Result<void> (*)(const host::Invoke&, host::AppHandle&);

void run_inline_get_rom_file(host::Invoke& call, host::AppHandle& app) {
  auto rom = host::string_arg(call, "romFile");
  if (auto refused = first_refusal(rom)) return host::answer(call.responder, *refused);
  auto bytes = get_rom_file(app, rom.value());
  // Written as text at once: a JSON value with one element per byte costs far more.
  if (!bytes) return host::answer(call.responder, host::fail(bytes.error()));
  // The text goes to the responder as JSON that is already encoded, so a 3-byte ROM answers with
  // [0,255,16] without building a value per element.
  call.responder.resolve_raw_json(bytes_as_json_array(*bytes));
}

void run_inline_setup_update(host::Invoke& call, host::AppHandle& app) {
  auto update_file = host::string_arg(call, "updateFile");
  if (auto refused = first_refusal(update_file)) return host::answer(call.responder, *refused);
  host::answer(call.responder, call_vp_setup_update(app, update_file.value()));
}

void run_inline_install_table(host::Invoke& call, host::AppHandle& app) {
  auto table = host::string_arg(call, "tableFile");
  auto rom = host::string_arg(call, "romFile");
  if (auto refused = first_refusal(table, rom)) return host::answer(call.responder, *refused);
  host::answer(call.responder, call_vp_install_table(app, table.value(), rom.value()));
}

host::Result<void> run_task_run_vpx(const host::Invoke& call, host::AppHandle& app) {
  auto table = host::string_arg(call, "tableName");
  auto legacy = host::bool_arg(call, "useLegacy");
  if (auto refused = first_refusal(table, legacy)) return *refused;
  return run_vpx(app, table.value(), legacy.value());
}

host::Result<void> run_task_reset_setup(const host::Invoke&, host::AppHandle& app) { return reset_setup(app); }

host::Result<void> run_task_discord(const host::Invoke& call, host::AppHandle& app) {
  auto details = host::string_arg(call, "details");
  auto state_text = host::string_arg(call, "stateText");
  auto image = host::string_arg(call, "image");
  if (auto refused = first_refusal(details, state_text, image)) return *refused;
  // The presence state is looked up among the values the host manages, which start-up registers
  // through manage_discord_state; when it is absent the task fails without touching presence.
  auto state = app.state_of<DiscordState>();
  if (!state) return host::fail("the presence state is not managed");
  return update_discord_presence(*state, std::move(details.value()), std::move(state_text.value()),
                                 std::move(image.value()));
}

// One of the two bodies is set.
struct CommandEntry {
  const char* name;
  InlineBody on_main;
  TaskBody on_worker;
};

// Lookup is linear over these six entries, and the first entry whose name matches wins.
constexpr std::array kCommands{
    CommandEntry{"call_vp_setup_update", run_inline_setup_update, nullptr},
    CommandEntry{"call_vp_install_table", run_inline_install_table, nullptr},
    CommandEntry{"get_rom_file", run_inline_get_rom_file, nullptr},
    CommandEntry{"run_vpx", nullptr, run_task_run_vpx},
    CommandEntry{"reset_setup", nullptr, run_task_reset_setup},
    CommandEntry{"update_discord_presence", nullptr, run_task_discord},
};

// Names are compared byte for byte, letter case included.
const CommandEntry* command_for(std::string_view name) {
  for (const CommandEntry& entry : kCommands) {
    // name is a string_view, so the C string converts and the two are compared by content, not by
    // pointer.
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string bytes_as_json_array(const std::vector<std::uint8_t>& bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text += ',';
    // std::to_string promotes each byte to an integer, so 255 becomes the three characters "255",
    // not one char; an empty vector yields "[]".
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

bool app_invoke_handler(host::Invoke& call, host::AppHandle& app) {
  const CommandEntry* command = command_for(call.command);
  // Returning false leaves an unknown name to the host; no answer is sent here.
  if (command == nullptr) return false;
  if (command->on_main != nullptr) {
    host::check_main_thread(command->name);
    command->on_main(call, app);
    return true;
  }
  // The call is moved into shared ownership because the worker runs after this handler returns.
  // The responder is moved out for the answer, and the lambda keeps the rest of the request alive.
  // app is captured by reference, not copied.
  auto request = std::make_shared<host::Invoke>(std::move(call));
  host::answer_from_worker(app.runtime(), std::move(request->responder),
                           [request, &app, body = command->on_worker] { return body(*request, app); });
  return true;
}

host::Result<void> call_vp_setup_update(host::AppHandle& app, const std::string& update_file) {
  auto app_data = app_data_text(app);
  // Each public action starts the same way: without the data folder nothing is touched, and the
  // lookup's error is returned unchanged.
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
