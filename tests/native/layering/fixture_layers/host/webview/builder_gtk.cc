#include "host/app/builder.hh"
#include "host/services/core_services.hh"
#include "host/webview/gtk_webkit_window.hh"
