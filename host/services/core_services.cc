/*
 * Gathers the five core services into one list, built anew on each call, in the order path,
 * window, app, event, resources.
 */
#include "host/services/core_services.hh"

#include "host/services/app/app_service.hh"
#include "host/services/event/event_service.hh"
#include "host/services/path/path_service.hh"
#include "host/services/resources/resources_service.hh"
#include "host/services/window/window_service.hh"

namespace host {

std::vector<std::unique_ptr<Service>> make_core_services() {
  std::vector<std::unique_ptr<Service>> services;
  // Each maker hands over its service, and the returned list owns all of them.
  services.push_back(make_path_service());
  services.push_back(make_window_service());
  services.push_back(make_app_service());
  services.push_back(make_event_service());
  services.push_back(make_resources_service());
  return services;
}

}  // namespace host
