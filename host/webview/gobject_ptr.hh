#pragma once
// Owned references to GLib objects: a unique_ptr whose deleter drops the reference, and a shared
// one for callbacks that must be copyable (std::function) yet keep an engine object alive.
#include <gdk/gdk.h>
#include <glib-object.h>

#include <memory>

namespace host {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes a new reference to `object` and shares it.
template <class T>
std::shared_ptr<T> shared_gobject(T* object) {
  return std::shared_ptr<T>(static_cast<T*>(g_object_ref(object)), GObjectUnref{});
}

struct GdkEventFree {
  void operator()(GdkEvent* event) const {
    if (event != nullptr) gdk_event_free(event);
  }
};
using GdkEventPtr = std::unique_ptr<GdkEvent, GdkEventFree>;

}  // namespace host
