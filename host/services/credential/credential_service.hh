#pragma once
// The credential service ("plugin:credential|..."): keeps the application's one session token
// in the user's protected secret storage.
//   set_token {token}  creates or replaces the entry; replies null
//   get_token          replies the token, or null when there is no entry
//   delete_token       removes the entry; replies null, also when there was none
// The token goes nowhere else: not into a file, a log line or an error text.
#include <memory>

#include "host/app/service.hh"

namespace host {

std::unique_ptr<Service> make_credential_service();

}  // namespace host
