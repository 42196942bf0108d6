#pragma once
// The file-download service ("plugin:upload|download"): fetches an address into a file off the
// main thread, with one progress message per chunk written on the call's channel.
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_upload_service();

}  // namespace host
