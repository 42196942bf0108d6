#pragma once
// The user's protected secret storage (the Secret Service on this platform): one secret per
// application and entry name, kept by the desktop's keyring, never in a file of ours.
#include <optional>
#include <string>

#include "host/base/result.hh"

namespace host::platform {

struct SecretEntry {
  std::string application;  // identifier of the application that owns the entry
  std::string name;         // which of its secrets
};

// Creates the entry or replaces its secret. `label` is what the keyring shows the user.
Result<void> store_secret(const SecretEntry& entry, const std::string& label, const std::string& secret);
// The secret, or nothing when there is no such entry.
Result<std::optional<std::string>> read_secret(const SecretEntry& entry);
// Removes the entry; no entry is not an error.
Result<void> delete_secret(const SecretEntry& entry);

}  // namespace host::platform
