#pragma once
// The app service ("plugin:app|..."): what the page may learn about the application and the host.
//   name          the application's name from its package information
//   version       the application's version text
//   host_version  the version of this host
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_app_service();

}  // namespace host
