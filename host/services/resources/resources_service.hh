#pragma once
// The resources service ("plugin:resources|close"): the page gives back a host-side object it
// holds by number (a loaded store, an update found). Closing a number that is not open is not
// an error, so a page may close twice or close what a reload already dropped.
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_resources_service();

}  // namespace host
