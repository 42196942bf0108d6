#pragma once
// The path service ("plugin:path|..."): base folders by number and lexical path operations.
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_path_service();

}  // namespace host
