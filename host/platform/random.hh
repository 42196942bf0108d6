#pragma once
// Random bytes from the system's source, fit for keys and identifiers.
#include <cstdint>
#include <span>

#include "host/base/result.hh"

namespace host::platform {

// Fills `bytes`, waiting for the source to be seeded at boot. The failure is the OS's text.
Result<void> fill_random(std::span<std::uint8_t> bytes);

}  // namespace host::platform
