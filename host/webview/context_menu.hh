#pragma once
// The page's context menu offers editing and copying only: nothing in it may navigate the
// window, open another one or fetch anything.
#include <webkit2/webkit2.h>

namespace host {

// Whether a stock item of WebKit's context menu is kept.
bool context_menu_keeps(WebKitContextMenuAction action);

// Removes every item that is not kept, with its submenu, and the separators that would then
// stand at an end or next to another.
void trim_context_menu(WebKitContextMenu* menu);

}  // namespace host
