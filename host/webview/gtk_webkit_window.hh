#pragma once
// The GTK window with its WebKitGTK web view: serves the local origin from the asset table,
// carries page calls to the page bridge and delivers channel messages and events back.
// One class, its members defined by concern: the window (gtk_webkit_window.cc), the schemes
// (scheme_handlers.cc), script messages and deliveries (script_messages.cc), navigation policy
// and context menu (navigation_policy.cc) and WebDriver sessions (automation.cc).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "host/app/application.hh"
#include "host/app/main_thread.hh"
#include "host/app/page_bridge.hh"
#include "host/app/window.hh"
#include "host/webview/gobject_ptr.hh"

namespace host {

class GtkWebkitWindow : public Window, public PageSink {
 public:
  GtkWebkitWindow(Application& app, MainThread& main_thread, const WindowConfig& config, bool allow_automation);
  ~GtkWebkitWindow() override = default;

  // Shows the window and loads the entry page.
  void show_and_load();
  int exit_code() const { return exit_code_; }

  // Window
  std::string label() const override { return config_.label; }
  std::string title() const override;
  void minimize() override;
  void maximize() override;
  void unmaximize() override;
  void toggle_maximize() override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_focused() const override;
  bool is_decorated() const override;
  bool is_resizable() const override;
  bool is_visible() const override;
  bool is_enabled() const override;
  void close() override;
  bool start_dragging() override;
  Size inner_size() const override;
  Size outer_size() const override;
  Position inner_position() const override;
  Position outer_position() const override;
  double scale_factor() const override;
  std::string theme() const override;
  nlohmann::json current_monitor() const override;
  nlohmann::json primary_monitor() const override;
  nlohmann::json available_monitors() const override;
  nlohmann::json monitor_from_point(int x, int y) const override;
  Position cursor_position() const override;

  // PageSink
  void deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& json) override;
  void deliver_event(const std::string& event, const std::string& payload_json) override;
  void quit(int code) override;

 private:
  static void on_page_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_invoke_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self);

  // Each sets up its own concern on the web context or view at construction.
  void register_schemes();
  GObjectPtr<WebKitUserContentManager> make_content_manager();
  void allow_automation_sessions();

  void serve_page(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void serve_invoke_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void update_resize_edges();
  void run_script(const std::string& script);

  Application& app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* content_ = nullptr;  // the view under the resize borders
  GObjectPtr<WebKitWebContext> context_;
  GdkEventPtr last_press_;
  GdkWindowState state_ = GdkWindowState(0);
  int exit_code_ = 0;
  PageBridge bridge_;
};

}  // namespace host
