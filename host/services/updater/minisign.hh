#pragma once
// Verification of minisign signatures (Ed25519; prehashed "ED" with BLAKE2b-512, or legacy "Ed").
#include <string>
#include <string_view>

#include "host/base/result.hh"

namespace host::updater {

// `public_key_base64` and `signature_base64` are the standard base64 of minisign's text forms
// (a public key file, a signature file). Ok when `data` carries a valid signature by that key
// and the trusted comment verifies.
host::Result<void> verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                                   std::string_view data);

}  // namespace host::updater
