// WebDriver sessions (test builds only): WebKitWebDriver asks for the application by name and
// drives the one existing view instead of a new one.
#include "host/webview/gtk_webkit_window.hh"

namespace host {

void GtkWebkitWindow::allow_automation_sessions() {
  webkit_web_context_set_automation_allowed(context_.get(), TRUE);
  g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
}

void GtkWebkitWindow::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const Context& context = static_cast<GtkWebkitWindow*>(self)->app_.context();
  const SemanticVersion& version = context.package.version;
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, context.application_name.c_str());
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), self);
}

WebKitWebView* GtkWebkitWindow::on_automation_create_web_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkWebkitWindow*>(self)->view_;
}

}  // namespace host
