#include "host/app/builder.hh"
#include "host/services/store/store_service.hh"
#include "host/webview/gtk_webkit_window.hh"
#include "host/net/http_client.hh"
