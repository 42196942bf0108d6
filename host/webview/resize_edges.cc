/*
 * Wraps the content in a GtkOverlay with eight event boxes laid over its sides and corners. A
 * primary press on one starts the window manager's resize drag from that box's edge, and realizing
 * one gives it its own named cursor. The boxes are also kept in a pointer array stored on the
 * overlay under a key. That lets show_resize_edges find them later from the container alone, and
 * the array is released together with the overlay.
 */
#include "host/webview/resize_edges.hh"

namespace host {

namespace {

// Thin enough to leave the page's own controls at the border clickable.
constexpr int kBorder = 5;
// Corners are larger than sides, 12 against 5 pixels. Each corner square covers the ends of the
// two sides it meets and, being added later, takes the press there.
constexpr int kCorner = 12;

// One border: the edge handed to the window manager, the alignment that pins it inside the
// overlay, and the cursor name it shows once realized.
struct Edge {
  GdkWindowEdge edge;
  GtkAlign halign;
  GtkAlign valign;
  const char* cursor;
};

// Sides first, so that the corners lie above them.
constexpr Edge kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, "se-resize"},
};

constexpr const char* kEdgesKey = "tilvex-resize-edges";

// Only a single primary press starts a resize; other buttons, and the double and triple press
// events, return FALSE and go on to the widgets below. The edge arrives packed into the user-data
// pointer.
gboolean on_edge_press(GtkWidget* border, GdkEventButton* event, gpointer edge) {
  if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
  GtkWidget* toplevel = gtk_widget_get_toplevel(border);
  if (!GTK_IS_WINDOW(toplevel)) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(toplevel), static_cast<GdkWindowEdge>(GPOINTER_TO_INT(edge)),
                               static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

void on_edge_realize(GtkWidget* border, gpointer cursor_name) {
  // The overlay gives each of its children a window of its own, so the cursor is the edge's alone.
  GdkWindow* window = gtk_widget_get_window(border);
  g_autoptr(GdkCursor) cursor =
      gdk_cursor_new_from_name(gtk_widget_get_display(border), static_cast<const char*>(cursor_name));
  if (window != nullptr && cursor != nullptr) gdk_window_set_cursor(window, cursor);
}

}  // namespace

GtkWidget* add_with_resize_edges(GtkWindow* window, GtkWidget* content) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GPtrArray* borders = g_ptr_array_new();
  for (const Edge& edge : kEdges) {
    GtkWidget* border = gtk_event_box_new();
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(border), FALSE);
    gtk_widget_set_halign(border, edge.halign);
    gtk_widget_set_valign(border, edge.valign);
    // A corner is pinned on both axes. FILL on an axis means the border stretches along it, so it
    // asks for -1 there and the thickness across. Example: the north side (FILL, START) asks for
    // -1 by 5, and the north-west corner asks for 12 by 12.
    bool corner = edge.halign != GTK_ALIGN_FILL && edge.valign != GTK_ALIGN_FILL;
    int thickness = corner ? kCorner : kBorder;
    gtk_widget_set_size_request(border, edge.halign == GTK_ALIGN_FILL ? -1 : thickness,
                                edge.valign == GTK_ALIGN_FILL ? -1 : thickness);
    gtk_widget_add_events(border, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(border, "button-press-event", G_CALLBACK(on_edge_press), GINT_TO_POINTER(edge.edge));
    g_signal_connect(border, "realize", G_CALLBACK(on_edge_realize), const_cast<char*>(edge.cursor));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), border);
    g_ptr_array_add(borders, border);
  }
  // The overlay owns the array, and its destroy notify drops it. The array was made without a free
  // function, so it holds the borders without references of its own; the overlay keeps them as
  // children.
  g_object_set_data_full(G_OBJECT(overlay), kEdgesKey, borders, reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
  gtk_container_add(GTK_CONTAINER(window), overlay);
  return overlay;
}

void show_resize_edges(GtkWidget* container, bool shown) {
  auto* borders = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(container), kEdgesKey));
  // A container not built by add_with_resize_edges carries no array and is left as it is.
  if (borders == nullptr) return;
  for (guint i = 0; i < borders->len; ++i) gtk_widget_set_visible(GTK_WIDGET(g_ptr_array_index(borders, i)), shown);
}

}  // namespace host
