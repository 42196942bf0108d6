#pragma once
// The window service ("plugin:window|..."): the window controls that a page without system
// decorations needs, on the host's native window. Every call names its window with `label`.
//
// Its page script gives the interface a drag region: a press of the left button on an element
// that itself carries the attribute `data-tilvex-drag-region` starts moving the window, and the
// second press of a double click there toggles between maximized and restored. Presses on the
// element's children (buttons in a title bar) are left alone.
#include <memory>

#include "host/app/service.hh"

namespace host {

inline constexpr const char* kDragRegionAttribute = "data-tilvex-drag-region";

std::unique_ptr<Service> make_window_service();

}  // namespace host
