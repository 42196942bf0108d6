#include "host/webview/gtk_webkit_window.hh"
#include "host/services/fs/fs_service.hh"
