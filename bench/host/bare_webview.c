/* Reference for the time to first paint: a bare WebKitGTK window that serves the same built
 * interface from the folder on disk through a custom scheme, with nothing else of the host. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* Set from the command line before the main loop starts, and read by every scheme request. */
static const char* root;

static void serve(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  const char* path = webkit_uri_scheme_request_get_path(request);
  char* file = g_build_filename(root, path, NULL);
  gchar* contents = NULL;
  gsize length = 0;
  if (g_str_has_suffix(path, "/") || !g_file_get_contents(file, &contents, &length, NULL)) {
    g_free(file);
    file = g_build_filename(root, "index.html", NULL);
    g_file_get_contents(file, &contents, &length, NULL);
  }
  /* The type follows the suffix of the file actually read, so the index fallback is text/html. */
  const char* type = g_str_has_suffix(file, ".js")      ? "text/javascript"
                     : g_str_has_suffix(file, ".css")   ? "text/css"
                     : g_str_has_suffix(file, ".woff2") ? "font/woff2"
                     : g_str_has_suffix(file, ".png")   ? "image/png"
                                                        : "text/html";
  /* The stream takes over `contents` and frees it with g_free. The local reference is dropped once
     the request is finished. */
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, (gssize)length, g_free);
  webkit_uri_scheme_request_finish(request, stream, (gint64)length, type);
  g_object_unref(stream);
  g_free(file);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    g_printerr("usage: bare_webview DIST_DIR\n");
    return 2;
  }
  root = argv[1];
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "tilvex", serve, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  /* Registered as secure so that WebKit treats pages on this scheme as secure origins. */
  webkit_security_manager_register_uri_scheme_as_secure(security, "tilvex");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Tilvex Pinball");
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 768);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  /* Loads the root, which the handler answers with index.html. */
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "tilvex://localhost/");
  gtk_main();
  return 0;
}
