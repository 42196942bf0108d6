#include "host/webview/gtk_webkit_window.hh"

#include <libsoup/soup.h>


#include "host/app/log.hh"
#include "host/assets/asset_table.hh"
#include "host/webview/bridge_script.hh"
#include "host/webview/context_menu.hh"
#include "host/webview/resize_edges.hh"

namespace host {

namespace {

void finish_with(WebKitURISchemeRequest* request, const SchemeReply& reply) {
  g_autoptr(GBytes) bytes = g_bytes_new(reply.body.data(), reply.body.size());
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(reply.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, reply.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  // fetch() does not see the content type given above; it reads the header.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", reply.content_type.c_str());
  if (reply.allow_page_origin) soup_message_headers_append(headers, "Access-Control-Allow-Origin", kPageOrigin);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize count = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (count <= 0) break;
    body.append(buffer, static_cast<std::size_t>(count));
  }
  return body;
}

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

GtkWebkitWindow::GtkWebkitWindow(Application& app, MainThread& main_thread, const WindowConfig& config,
                                 bool allow_automation)
    : app_(app), config_(config), bridge_(app, main_thread, config.label) {
  auto app_data = app_.app_data_dir();
  std::string data_dir = app_data ? (*app_data / "webview").string() : std::string();
  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      data_dir.empty() ? webkit_website_data_manager_new(nullptr)
                       : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                         "base-cache-directory", (data_dir + "/cache").c_str(),
                                                         nullptr));
  context_.reset(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  webkit_web_context_register_uri_scheme(context_.get(), kPageScheme, on_page_request, this, nullptr);
  webkit_web_context_register_uri_scheme(context_.get(), kIpcScheme, on_ipc_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
  for (const char* scheme : {kPageScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  if (allow_automation) {
    webkit_web_context_set_automation_allowed(context_.get(), TRUE);
    g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // JSON calls travel as script messages, much faster than a scheme request; raw bodies use the scheme.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "tilvexInvoke", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::tilvexInvoke", G_CALLBACK(on_invoke_message), this);
  std::string script = bridge_script(kPageScheme, kIpcScheme, config_.label, bridge_.invoke_key()) + app_.page_scripts();
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager",
                                       content, "is-controlled-by-automation", allow_automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), config_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config_.width, config_.height);
  gtk_window_set_decorated(GTK_WINDOW(window_), config_.decorations);
  gtk_window_set_resizable(GTK_WINDOW(window_), config_.resizable);
  const Icon& icon = app_.context().default_icon;
  if (icon.width > 0 && icon.rgba.size() == static_cast<std::size_t>(icon.width * icon.height * 4)) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(GTK_WINDOW(window_), pixbuf.get());
  }
  content_ = add_with_resize_edges(GTK_WINDOW(window_), GTK_WIDGET(view_));
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

GtkWebkitWindow::~GtkWebkitWindow() {
  if (last_press_ != nullptr) gdk_event_free(last_press_);
}

void GtkWebkitWindow::show_and_load() {
  if (config_.visible) gtk_widget_show_all(window_);
  update_resize_edges();
  std::string url = std::string(kPageOrigin) + "/";
  if (config_.url != "index.html") url += config_.url;
  webkit_web_view_load_uri(view_, url.c_str());
}

void GtkWebkitWindow::on_page_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_page(request);
}

void GtkWebkitWindow::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_ipc(request);
}

gboolean GtkWebkitWindow::on_invoke_message(WebKitUserContentManager*, JSCValue* message,
                                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_invoke_message(message, reply);
  return TRUE;
}

void GtkWebkitWindow::serve_invoke_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  g_autofree char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  std::shared_ptr<JSCContext> context(JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))), g_object_unref);
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  bridge_.call_from_script_message(text != nullptr ? text : "", webkit_web_view_get_uri(view_),
                                   [context, held](const std::string& envelope) {
                                     GObjectPtr<JSCValue> value(jsc_value_new_from_json(context.get(), envelope.c_str()));
                                     webkit_script_message_reply_return_value(held.get(), value.get());
                                   });
}

void GtkWebkitWindow::serve_page(WebKitURISchemeRequest* request) {
  const AssetTable* assets = app_.context().assets;
  std::string path = request_path_of_uri(webkit_uri_scheme_request_get_uri(request));
  std::optional<ServedAsset> served;
  if (assets != nullptr) served = serve_asset(*assets, path, [](const std::string& line) { log_debug("host", line); });
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no asset answers this path");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  finish_with(request, {200, "OK", served->mime_type, std::move(served->bytes), false});
}

void GtkWebkitWindow::serve_ipc(WebKitURISchemeRequest* request) {
  SchemeRequest facts;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  facts.method = method != nullptr ? method : "";
  facts.uri = webkit_uri_scheme_request_get_uri(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) facts.origin_header = origin;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          (*static_cast<std::map<std::string, std::string>*>(data))[name] = value;
        },
        &facts.headers);
  }
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  facts.from_main_view = caller == view_;
  if (const char* caller_uri = caller != nullptr ? webkit_web_view_get_uri(caller) : nullptr) facts.view_uri = caller_uri;
  facts.body = read_body(request);

  std::shared_ptr<WebKitURISchemeRequest> held(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), g_object_unref);
  bridge_.call_from_scheme_request(std::move(facts), [held](const SchemeReply& reply) { finish_with(held.get(), reply); });
}

void GtkWebkitWindow::run_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebkitWindow::deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& json) {
  run_script(channel_delivery_script(id, index, json));
}

void GtkWebkitWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  run_script(event_delivery_script(event, payload_json));
}

void GtkWebkitWindow::quit(int code) {
  exit_code_ = code;
  gtk_main_quit();
}

gboolean GtkWebkitWindow::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
    if (window->last_press_ != nullptr) gdk_event_free(window->last_press_);
    window->last_press_ = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

gboolean GtkWebkitWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  window->state_ = event->new_window_state;
  window->update_resize_edges();
  return FALSE;
}

void GtkWebkitWindow::update_resize_edges() {
  if (window_ == nullptr || config_.decorations) {
    show_resize_edges(content_, false);
    return;
  }
  bool filling = (state_ & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
  show_resize_edges(content_, gtk_window_get_resizable(GTK_WINDOW(window_)) && !filling);
}

gboolean GtkWebkitWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri != nullptr ? uri : "";
  NavigationVerdict verdict = decide_navigation(target, webkit_navigation_action_is_user_gesture(action));
  // The window stays on the interface: nothing but the local origin is ever shown, and only in this window.
  if (verdict == NavigationVerdict::Follow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationVerdict::OpenOutside) static_cast<GtkWebkitWindow*>(self)->bridge_.open_outside(target);
  else log_warn("host", "refused to navigate the window to " + target);
  return TRUE;
}

gboolean GtkWebkitWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                          gpointer) {
  trim_context_menu(menu);
  // Returning TRUE shows nothing, which is what an empty menu should do.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

void GtkWebkitWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  window->window_ = nullptr;
  gtk_main_quit();
}

void GtkWebkitWindow::on_view_close(WebKitWebView*, gpointer self) {
  auto* window = static_cast<GtkWebkitWindow*>(self);
  if (window->window_ != nullptr) gtk_widget_destroy(window->window_);
}

void GtkWebkitWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "tilvex-pinball");
  webkit_application_info_set_version(info, 1, 0, 7);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkWebkitWindow::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkWebkitWindow*>(self)->view_;
}

std::string GtkWebkitWindow::title() const {
  const char* text = window_ != nullptr ? gtk_window_get_title(GTK_WINDOW(window_)) : nullptr;
  return text != nullptr ? text : "";
}
void GtkWebkitWindow::minimize() { if (window_) gtk_window_iconify(GTK_WINDOW(window_)); }
void GtkWebkitWindow::maximize() { if (window_) gtk_window_maximize(GTK_WINDOW(window_)); }
void GtkWebkitWindow::unmaximize() { if (window_) gtk_window_unmaximize(GTK_WINDOW(window_)); }
void GtkWebkitWindow::toggle_maximize() { is_maximized() ? unmaximize() : maximize(); }
bool GtkWebkitWindow::is_maximized() const { return window_ && gtk_window_is_maximized(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_minimized() const { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; }
bool GtkWebkitWindow::is_fullscreen() const { return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0; }
bool GtkWebkitWindow::is_focused() const { return window_ && gtk_window_is_active(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_decorated() const { return window_ && gtk_window_get_decorated(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_resizable() const { return window_ && gtk_window_get_resizable(GTK_WINDOW(window_)); }
bool GtkWebkitWindow::is_visible() const { return window_ && gtk_widget_get_visible(window_); }
bool GtkWebkitWindow::is_enabled() const { return window_ && gtk_widget_get_sensitive(window_); }
void GtkWebkitWindow::close() { if (window_) gtk_window_close(GTK_WINDOW(window_)); }

bool GtkWebkitWindow::start_dragging() {
  if (window_ == nullptr || last_press_ == nullptr) return false;
  const GdkEventButton& press = last_press_->button;
  gtk_window_begin_move_drag(GTK_WINDOW(window_), static_cast<gint>(press.button), static_cast<gint>(press.x_root),
                             static_cast<gint>(press.y_root), press.time);
  return true;
}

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
double GtkWebkitWindow::scale_factor() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1.0; }
std::string GtkWebkitWindow::theme() const {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}
nlohmann::json GtkWebkitWindow::current_monitor() const {
  GdkWindow* gdk_window = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (gdk_window == nullptr) return primary_monitor();
  return monitor_json(gdk_display_get_monitor_at_window(gdk_display_get_default(), gdk_window));
}
nlohmann::json GtkWebkitWindow::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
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
