#include "host/services/core_services.hh"

#ifdef TILVEX_HAS_PATH_SERVICE
#include "host/services/path/path_service.hh"
#endif
#ifdef TILVEX_HAS_WINDOW_SERVICE
#include "host/services/window/window_service.hh"
#endif
#ifdef TILVEX_HAS_APP_SERVICE
#include "host/services/app/app_service.hh"
#endif
#ifdef TILVEX_HAS_EVENT_SERVICE
#include "host/services/event/event_service.hh"
#endif
#ifdef TILVEX_HAS_RESOURCES_SERVICE
#include "host/services/resources/resources_service.hh"
#endif

namespace host {

std::vector<std::unique_ptr<Service>> make_core_services() {
  std::vector<std::unique_ptr<Service>> services;
#ifdef TILVEX_HAS_PATH_SERVICE
  services.push_back(make_path_service());
#endif
#ifdef TILVEX_HAS_WINDOW_SERVICE
  services.push_back(make_window_service());
#endif
#ifdef TILVEX_HAS_APP_SERVICE
  services.push_back(make_app_service());
#endif
#ifdef TILVEX_HAS_EVENT_SERVICE
  services.push_back(make_event_service());
#endif
#ifdef TILVEX_HAS_RESOURCES_SERVICE
  services.push_back(make_resources_service());
#endif
  return services;
}

}  // namespace host
