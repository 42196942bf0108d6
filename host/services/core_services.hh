#pragma once
#include <memory>
#include <vector>

#include "host/app/service.hh"

namespace host {
// path, window, app, event and resources: present in every application of the host.
std::vector<std::unique_ptr<Service>> make_core_services();
}  // namespace host
