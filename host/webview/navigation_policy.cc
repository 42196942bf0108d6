// Where the main view may go and what its context menu offers; the page bridge decides the
// navigation, this applies it.
#include "host/app/log.hh"
#include "host/webview/context_menu.hh"
#include "host/webview/gtk_webkit_window.hh"

namespace host {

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

}  // namespace host
