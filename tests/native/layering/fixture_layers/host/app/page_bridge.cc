#include "host/app/page_bridge.hh"
#include "host/assets/asset_table.hh"
#include "host/platform/random.hh"
// #include "host/webview/gtk_webkit_window.hh" in a comment is not an include
