#pragma once
// The launcher's permission set in resolved form: which host service commands the interface
// may call, and on which paths the file commands may act.
#include <string>

#include "host/app/permissions.hh"

namespace tilvex {

// Identifiers of the credential service's commands (the one session token of the application).
inline constexpr const char* kCredentialSetToken = "plugin:credential|set_token";
inline constexpr const char* kCredentialGetToken = "plugin:credential|get_token";
inline constexpr const char* kCredentialDeleteToken = "plugin:credential|delete_token";

host::PermissionSet launcher_permission_set();

}  // namespace tilvex
