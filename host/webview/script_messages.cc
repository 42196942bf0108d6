// Calls with JSON arguments arrive as script messages, much faster than a scheme request (raw
// bodies use the ipc scheme); channel messages and events go back as scripts run in the page.
#include "host/webview/bridge_script.hh"
#include "host/webview/gtk_webkit_window.hh"

namespace host {

// Builds the content manager before the view exists. It registers the tilvexInvoke handler with
// reply and connects its signal, detailed by that name. It also injects the bridge script,
// followed by the application's page scripts, into the top frame at document start, before the
// page's own scripts run.
GObjectPtr<WebKitUserContentManager> GtkWebkitWindow::make_content_manager() {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The nullptr world name registers the handler in the default script world, the one the page's
  // scripts run in.
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "tilvexInvoke", nullptr);
  g_signal_connect(content.get(), "script-message-with-reply-received::tilvexInvoke", G_CALLBACK(on_invoke_message),
                   this);
  std::string script =
      bridge_script(kPageScheme, kIpcScheme, config_.label, bridge_.invoke_key()) + app_.page_scripts();
  g_autoptr(WebKitUserScript) user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  return content;
}

gboolean GtkWebkitWindow::on_invoke_message(WebKitUserContentManager*, JSCValue* message,
                                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<GtkWebkitWindow*>(self)->serve_invoke_message(message, reply);
  // TRUE tells WebKit that this handler took the reply and will return a value through it later.
  return TRUE;
}

void GtkWebkitWindow::serve_invoke_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // A message that is not a string goes on as an empty string, and the bridge judges it like any
  // other.
  g_autofree char* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  // Answered later, maybe after a task on a worker: the reply keeps the message's context alive.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  bridge_.call_from_script_message(
      text != nullptr ? text : "", webkit_web_view_get_uri(view_),
      [context = shared_gobject(jsc_value_get_context(message)), held](const std::string& envelope) {
        // The envelope is parsed as JSON in the message's own context, and that value is what the
        // page's call receives.
        GObjectPtr<JSCValue> value(jsc_value_new_from_json(context.get(), envelope.c_str()));
        webkit_script_message_reply_return_value(held.get(), value.get());
      });
}

void GtkWebkitWindow::run_script(const std::string& script) {
  // Nothing waits for the script: no cancellable, callback or result is passed, so a failing
  // delivery script goes unnoticed here.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkWebkitWindow::deliver_channel(std::uint64_t id, std::uint64_t index, const std::string& json) {
  run_script(channel_delivery_script(id, index, json));
}

void GtkWebkitWindow::deliver_event(const std::string& event, const std::string& payload_json) {
  run_script(event_delivery_script(event, payload_json));
}

}  // namespace host
