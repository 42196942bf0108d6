#include "host/app/paths.hh"
#include "host/assets/percent_decoding.hh"
#include "host/webview/gtk_webkit_window.hh"
