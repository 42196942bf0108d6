#pragma once
// The file service ("plugin:fs|..."): every path is resolved against its base folder,
// normalised by text and checked against the call's scope before anything is touched.
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_fs_service();

}  // namespace host
