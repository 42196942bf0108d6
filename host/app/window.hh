#pragma once
// What the window service and the drag script need of the native window.
#include <nlohmann/json.hpp>
#include <string>

namespace host {

struct Size {
  int width = 0, height = 0;
};
struct Position {
  int x = 0, y = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual std::string title() const = 0;
  virtual void minimize() = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  virtual void toggle_maximize() = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_resizable() const = 0;
  virtual bool is_visible() const = 0;
  virtual bool is_enabled() const = 0;
  virtual void close() = 0;
  virtual bool start_dragging() = 0;  // false when no press is known to start from
  virtual Size inner_size() const = 0;
  virtual Size outer_size() const = 0;
  virtual Position inner_position() const = 0;
  virtual Position outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::string theme() const = 0;  // "light" or "dark"
  // Monitors as JSON objects {name, size{width,height}, position{x,y}, scaleFactor}.
  virtual nlohmann::json current_monitor() const = 0;
  virtual nlohmann::json primary_monitor() const = 0;
  virtual nlohmann::json available_monitors() const = 0;
  virtual nlohmann::json monitor_from_point(int x, int y) const = 0;
  virtual Position cursor_position() const = 0;
};

}  // namespace host
