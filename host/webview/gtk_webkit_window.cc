/*
 * Implements the GTK and WebKitGTK window behind the host's Window interface. The constructor
 * builds a web context with its own data directory, a web view and a toplevel GTK window, and
 * connects the signal handlers; `show_and_load` then shows the window and loads the start page.
 * The handlers keep the state that queries need: the last single left press, which
 * `start_dragging` reuses, and the last window-state bits, which drive `is_minimized`,
 * `is_fullscreen` and the resize edges. `window_` is cleared on destroy, after which every query
 * returns a default and every action does nothing. Sizes and positions are GTK's logical values
 * times the scale factor; destroying the window quits the GTK main loop.
 */
#include "host/webview/gtk_webkit_window.hh"

#include "host/webview/resize_edges.hh"

namespace host {

namespace {

// Returns JSON null when there is no monitor, so callers can pass GDK's results straight in.
// Geometry is multiplied by the monitor's scale: a 1920x1080 area at (1920, 0) with scale 2 is
// reported as 3840x2160 at (3840, 0). A missing model gives a null `name`.
nlohmann::json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return {{"name", model != nullptr ? nlohmann::json(model) : nlohmann::json(nullptr)},
          {"size", {{"width", area.width * scale}, {"height", area.height * scale}}},
          {"position", {{"x", area.x * scale}, {"y", area.y * scale}}},
          {"scaleFactor", scale}};
}

}  // namespace

// `context_` must exist before `allow_automation_sessions` runs, because that call uses it. The
// content manager is made before the view, which takes it at creation.
GtkWebkitWindow::GtkWebkitWindow(Application& app, MainThread& main_thread, const WindowConfig& config,
                                 bool allow_automation)
    : app_(app), config_(config), bridge_(app, main_thread, config.label) {
  auto app_data = app_.base_directory(BaseDirectory::AppData);
  // When the app data directory cannot be resolved, `data_dir` stays empty and the data manager
  // gets no directories. Otherwise the cache goes under `<data_dir>/cache`.
  std::string data_dir = app_data ? (*app_data / "webview").string() : std::string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      data_dir.empty()
          ? webkit_website_data_manager_new(nullptr)
          : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                            (data_dir + "/cache").c_str(), nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  register_schemes();
  if (allow_automation) allow_automation_sessions();
  GObjectPtr<WebKitUserContentManager> content = make_content_manager();

  // The view is marked as controlled by automation only in builds that allow WebDriver sessions to
  // drive it.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content.get(), "is-controlled-by-automation", allow_automation ? TRUE : FALSE,
                                       nullptr));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
  const Icon& icon = app_.context().default_icon;
  // The icon is used only if its buffer holds exactly width × height × 4 bytes of 8-bit RGBA:
  // 32x32 needs 4096. The row stride passed is width × 4, with no padding. Any other size leaves
  // the window without an icon.
  if (icon.width > 0 && icon.height > 0 &&
      icon.rgba.size() == static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }
  // `content_` is the widget that `update_resize_edges` later switches the edges on and off for.
  content_ = add_with_resize_edges(GTK_WINDOW(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

// A window configured as invisible is not shown. The edges are set after `gtk_widget_show_all`,
// which shows every child, so their visibility ends up matching the window's state.
void GtkWebkitWindow::show_and_load() {
  if (config_.visible) gtk_widget_show_all(window_);
  update_resize_edges();
  // `index.html` maps to the origin's root; any other page is appended, so `about.html` loads
  // `<origin>/about.html`.
  std::string url = std::string(kPageOrigin) + "/";
  if (config_.url != "index.html") url += config_.url;
  webkit_web_view_load_uri(view_, url.c_str());
}

// The code is stored before the loop stops, so `exit_code()` can read it once `gtk_main` has
// returned.
void GtkWebkitWindow::quit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

// Only single presses of the left button are recorded; a copy is kept because the event passed in
// belongs to GTK. Returning FALSE lets the page still receive the press.
gboolean GtkWebkitWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS)
    window->last_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

// `is_minimized` and `is_fullscreen` read this cache, not GTK, so both stay false until the first
// window-state event arrives.
gboolean GtkWebkitWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  window->state_ = event->new_window_state;
  window->update_resize_edges();
  return FALSE;
}

// Edges show only on a window that is undecorated, resizable, and neither maximized nor
// fullscreen. Maximizing hides them; the state event on restore shows them again.
void GtkWebkitWindow::update_resize_edges() {
  if (window_ == nullptr || config_.decorations) {
    show_resize_edges(content_, false);
    return;
  }
  bool filling = (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  show_resize_edges(content_, gtk_window_get_resizable(GTK_WINDOW(window_)) && !filling);
}

// Clearing `window_` here is what turns every later accessor into a no-op or a default.
void GtkWebkitWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  window->window_ = nullptr;
  gtk_main_quit();
}

// Destroying the widget leads to `on_destroy`. The null check keeps a second close from destroying
// a window that is already gone.
void GtkWebkitWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

std::string GtkWebkitWindow::title() const {
  const char* text = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return text != nullptr ? text : "";
}
void GtkWebkitWindow::minimize() {
  if (window_) gtk_window_iconify(GTK_WINDOW(window_));
}
void GtkWebkitWindow::maximize() {
  if (window_) gtk_window_maximize(GTK_WINDOW(window_));
}
void GtkWebkitWindow::unmaximize() {
  if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
}
void GtkWebkitWindow::toggle_maximize() { is_maximized() ? unmaximize() : maximize(); }
bool GtkWebkitWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool GtkWebkitWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool GtkWebkitWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_decorated() const { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_resizable() const { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool GtkWebkitWindow::is_enabled() const { return window_ && gtk_widget_get_sensitive(window_); }
void GtkWebkitWindow::close() {
  if (window_) gtk_window_close(GTK_WINDOW(window_));
}

// Starts the move from the recorded press's button, root coordinates and timestamp. Returns false
// when no left press has been recorded, or when the window is gone.
bool GtkWebkitWindow::start_dragging() {
  if (window_ == nullptr || last_press_ == nullptr) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return true;
}

// Reports the view's allocation, not the window's: an 800x600 view at scale 2 reports 1600x1200.
Size GtkWebkitWindow::inner_size() const {
  if (!window_) return {};
  int scale = gtk_widget_get_scale_factor(window_);
  return {gtk_widget_get_allocated_width(GTK_WIDGET(view_)) * scale,
          gtk_widget_get_allocated_height(GTK_WIDGET(view_)) * scale};
}
Size GtkWebkitWindow::outer_size() const {
  if (!window_) return {};
  int width = 0, height = 0, scale = gtk_widget_get_scale_factor(window_);
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return {width * scale, height * scale};
}
Position GtkWebkitWindow::inner_position() const { return outer_position(); }
Position GtkWebkitWindow::outer_position() const {
  if (!window_) return {};
  int x = 0, y = 0, scale = gtk_widget_get_scale_factor(window_);
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return {x * scale, y * scale};
}
// Reports 1.0 once the window is gone.
double GtkWebkitWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
// Gives "dark" only when GTK's default settings prefer a dark theme; anything else gives "light".
std::string GtkWebkitWindow::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}
// Falls back to the primary monitor when the window is gone or has no GDK window yet.
nlohmann::json GtkWebkitWindow::current_monitor() const {
  GdkWindow* gdk_window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (gdk_window == nullptr) return primary_monitor();
  return monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window));
}
nlohmann::json GtkWebkitWindow::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // When no monitor is marked primary, the first one stands in; with no monitors at all, the
  // answer is null.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor_json(monitor);
}
nlohmann::json GtkWebkitWindow::available_monitors() const {
  GdkDisplay* display = gdk_display_get_default();
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    list.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  return list;
}
nlohmann::json GtkWebkitWindow::monitor_from_point(int x, int y) const {
  return monitor_json(gdk_display_get_monitor_at_point(gdk_display_get_default(), x, y));
}
Position GtkWebkitWindow::cursor_position() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return {x, y};
}

}  // namespace host
