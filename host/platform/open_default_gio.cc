/*
 * Opens a target with the desktop's default application through GIO: text starting with "/" is
 * turned into a file URI first, since the launch call takes URIs, and anything else goes through
 * unchanged.
 */
#include <gio/gio.h>

#include "host/platform/open_default.hh"

namespace host::platform {

Result<void> open_with_default_handler(const std::string& target) {
  std::string uri = target;
  if (!target.empty() && target.front() == '/') {
    g_autoptr(GFile) file = g_file_new_for_path(target.c_str());
    g_autofree char* file_uri = g_file_get_uri(file);
    uri = file_uri;
  }
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
    return fail(error != nullptr ? error->message : "no handler could open " + target);
  return {};
}

}  // namespace host::platform
