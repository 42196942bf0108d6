#pragma once
// A window without decorations has no frame to resize it by: thin borders laid over the web
// view's edges and corners start the window manager's resize when pressed.
#include <gtk/gtk.h>

namespace host {

// Puts `content` into `window` under the eight resize borders and returns the container.
GtkWidget* add_with_resize_edges(GtkWindow* window, GtkWidget* content);

// A maximized or full-screen window, or one that is not resizable, shows no borders.
void show_resize_edges(GtkWidget* container, bool shown);

}  // namespace host
