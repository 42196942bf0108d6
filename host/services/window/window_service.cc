/*
 * Answers the page's window commands on the host's native windows. A static table maps each
 * command name to a handler; most handlers are built by two adapters: `ask` sends a getter's value
 * back as JSON, and `act` runs an action and answers null. WindowService looks the command up,
 * finds the window named by the call's `label` through AppHandle, and answers inline with the
 * handler's Reply. `get_all_windows` names no window, so it is answered before the table lookup.
 * The service's page script sends presses on drag regions back into this same table, as
 * `start_dragging` or `internal_toggle_maximize`.
 */
#include "host/services/window/window_service.hh"

#include <cmath>
#include <functional>
#include <map>

#include "host/app/app_handle.hh"
#include "host/app/window.hh"

namespace host {
namespace {

using Json = nlohmann::json;

// Capturing, so that no handler of the page can keep a press from the title bar.
std::string drag_region_script() {
  // The attribute name is spliced between two raw strings. Only the press's own target is tested,
  // so a press on a child of a drag region passes through. When `event.detail` is 2 (the second
  // press of a double click), the script asks for the maximize toggle instead of a drag. A
  // rejected invoke is caught and dropped, so a drag that cannot start leaves nothing unhandled in
  // the page.
  return std::string(R"js(
window.addEventListener('mousedown', (event) => {
  if (event.button !== 0) return;
  const target = event.target;
  if (!(target instanceof Element) || !target.hasAttribute(')js") +
         kDragRegionAttribute + R"js(')) return;
  const host = window.__TILVEX_HOST__;
  if (!host) return;
  const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
  host.invoke('plugin:window|' + command, { label: host.label }).catch(() => {});
}, true);
)js";
}

Json size_json(Size size) { return {{"width", size.width}, {"height", size.height}}; }
Json position_json(Position position) { return {{"x", position.x}, {"y", position.y}}; }

// Needs a JSON number. NaN, infinities and magnitudes above 1e9 are refused, which keeps the
// rounded value inside int. `lround` rounds halves away from zero: 12.5 gives 13 and -12.5 gives
// -13.
host::Result<int> coordinate_arg(const Invoke& call, const std::string& key) {
  auto coordinate = required_arg(call, key, &Json::is_number, "a number");
  if (!coordinate) return host::fail(coordinate.error());
  double value = (*coordinate)->get<double>();
  if (!std::isfinite(value) || std::fabs(value) > 1e9)
    return host::fail(invalid_args(key, call.command, "the number " + (*coordinate)->dump() + " is out of range"));
  return static_cast<int>(std::lround(value));
}

// A command on one window: reads the call's own arguments when it needs more than the label.
using WindowCommand = std::function<Reply(Window& window, const Invoke& call)>;

// The getter's result is converted to Json, so it must be a type Json can be built from. The
// call's own arguments are ignored.
template <class F>
WindowCommand ask(F get) {
  return [get](Window& window, const Invoke&) -> Reply { return Json(get(window)); };
}

// An action wrapped here cannot report a failure: the page always gets null once the action
// returns.
template <class F>
WindowCommand act(F action) {
  return [action](Window& window, const Invoke&) -> Reply {
    action(window);
    return Json(nullptr);
  };
}

// Built once, on the first call; C++ makes the initialisation of a function-local static safe
// across threads. A name missing from this map makes `handle` return false.
const std::map<std::string, WindowCommand>& window_commands() {
  static const std::map<std::string, WindowCommand> commands = {
      {"available_monitors", ask([](Window& w) { return w.available_monitors(); })},
      {"close", act([](Window& w) { w.close(); })},
      {"current_monitor", ask([](Window& w) { return w.current_monitor(); })},
      {"cursor_position", ask([](Window& w) { return position_json(w.cursor_position()); })},
      {"inner_position", ask([](Window& w) { return position_json(w.inner_position()); })},
      {"inner_size", ask([](Window& w) { return size_json(w.inner_size()); })},
      // The double click on the drag region; a window that cannot be resized cannot be maximized.
      {"internal_toggle_maximize", act([](Window& w) {
         if (w.is_resizable()) w.toggle_maximize();
       })},
      // The host's window always has a close and a minimize action; maximizing follows resizing.
      {"is_closable", ask([](Window&) { return true; })},
      {"is_decorated", ask([](Window& w) { return w.is_decorated(); })},
      {"is_enabled", ask([](Window& w) { return w.is_enabled(); })},
      {"is_focused", ask([](Window& w) { return w.is_focused(); })},
      {"is_fullscreen", ask([](Window& w) { return w.is_fullscreen(); })},
      {"is_maximizable", ask([](Window& w) { return w.is_resizable(); })},
      {"is_maximized", ask([](Window& w) { return w.is_maximized(); })},
      {"is_minimizable", ask([](Window&) { return true; })},
      {"is_minimized", ask([](Window& w) { return w.is_minimized(); })},
      {"is_resizable", ask([](Window& w) { return w.is_resizable(); })},
      {"is_visible", ask([](Window& w) { return w.is_visible(); })},
      {"maximize", act([](Window& w) { w.maximize(); })},
      {"minimize", act([](Window& w) { w.minimize(); })},
      {"monitor_from_point",
       [](Window& w, const Invoke& call) -> Reply {
         // The arguments are read in order, so a call that lacks both coordinates is told only
         // about `x`.
         auto x = coordinate_arg(call, "x");
         if (!x) return host::fail(x.error());
         auto y = coordinate_arg(call, "y");
         if (!y) return host::fail(y.error());
         return w.monitor_from_point(*x, *y);
       }},
      {"outer_position", ask([](Window& w) { return position_json(w.outer_position()); })},
      {"outer_size", ask([](Window& w) { return size_json(w.outer_size()); })},
      {"primary_monitor", ask([](Window& w) { return w.primary_monitor(); })},
      {"scale_factor", ask([](Window& w) { return w.scale_factor(); })},
      {"start_dragging",
       [](Window& w, const Invoke&) -> Reply {
         // Unlike the `act` entries, this one reports a failure, so the page learns that no drag
         // began.
         if (!w.start_dragging())
           return host::fail("cannot start dragging: no mouse press on the window to start from");
         return Json(nullptr);
       }},
      {"theme", ask([](Window& w) { return w.theme(); })},
      {"title", ask([](Window& w) { return w.title(); })},
      {"unmaximize", act([](Window& w) { w.unmaximize(); })},
  };
  return commands;
}

class WindowService : public Service {
 public:
  std::string name() const override { return "window"; }
  std::string page_script() const override { return drag_region_script(); }

  // Runs inline: every command is a quick question to, or order for, the native window, which
  // lives on the main thread.
  bool handle(const std::string& command, Invoke& call, const ResolvedScope&, AppHandle& app) override {
    // Lists the configured labels whose window currently exists, in configuration order. A
    // configured window that `app.window` returns null for is left out.
    if (command == "get_all_windows") {
      Json labels = Json::array();
      for (const auto& config : app.context().windows) {
        if (app.window(config.label) != nullptr) labels.push_back(config.label);
      }
      answer(call.responder, Reply(std::move(labels)));
      return true;
    }
    // Returning false for an unknown name lets the caller treat the command as not handled by this
    // service.
    auto found = window_commands().find(command);
    if (found == window_commands().end()) return false;
    // The command counts as handled even when it fails: its error is the answer.
    answer(call.responder, on_window(found->second, call, app));
    return true;
  }

 private:
  // Runs the command on the window that the call's `label` names.
  static Reply on_window(const WindowCommand& run, const Invoke& call, AppHandle& app) {
    // Every table command needs `label`, even one that never looks at the window, such as
    // `is_closable`.
    auto label = string_arg(call, "label");
    if (!label) return host::fail(label.error());
    Window* window = app.window(*label);
    if (window == nullptr) return host::fail("window not found: no window is labelled \"" + *label + "\"");
    // The whole call is passed on, so a command such as `monitor_from_point` can read its own
    // extra arguments.
    return run(*window, call);
  }
};

}  // namespace

std::unique_ptr<Service> make_window_service() { return std::make_unique<WindowService>(); }

}  // namespace host
