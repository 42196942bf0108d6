/*
 * A host::Window that exists but does nothing: every action is a no-op and every query answers
 * false, empty, zero-sized or null, except the fixed label, theme and scale below. A test hands it
 * to FakeAppHandle::set_window so that services asking for a window get one.
 */
#pragma once
// A window that answers every question with nothing: for tests that need one to exist.
#include <nlohmann/json.hpp>
#include <string>

#include "host/app/window.hh"

namespace host::testing {

class NoWindow : public host::Window {
 public:
  // "main" is the only label FakeAppHandle::window answers to, so the label reported agrees with
  // the one the window is found under.
  std::string label() const override { return "main"; }
  std::string title() const override { return ""; }
  void minimize() override {}
  void maximize() override {}
  void unmaximize() override {}
  void toggle_maximize() override {}
  bool is_maximized() const override { return false; }
  bool is_minimized() const override { return false; }
  bool is_fullscreen() const override { return false; }
  bool is_focused() const override { return false; }
  bool is_decorated() const override { return false; }
  bool is_resizable() const override { return false; }
  bool is_visible() const override { return false; }
  bool is_enabled() const override { return false; }
  void close() override {}
  bool start_dragging() override { return false; }
  host::Size inner_size() const override { return {}; }
  host::Size outer_size() const override { return {}; }
  host::Position inner_position() const override { return {}; }
  host::Position outer_position() const override { return {}; }
  // A factor of 1, not 0, leaves any size scaled by it unchanged.
  double scale_factor() const override { return 1; }
  std::string theme() const override { return "light"; }
  // One monitor is JSON null and the list below is empty: there are no monitors.
  nlohmann::json current_monitor() const override { return nullptr; }
  nlohmann::json primary_monitor() const override { return nullptr; }
  nlohmann::json available_monitors() const override { return nlohmann::json::array(); }
  nlohmann::json monitor_from_point(int, int) const override { return nullptr; }
  host::Position cursor_position() const override { return {}; }
};

}  // namespace host::testing
