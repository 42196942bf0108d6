#pragma once
// The launcher's built-in configuration as the host's application context.
#include "host/app/context.hh"

namespace tilvex {

// Built once per process on the context-creation thread. Throws only if one of its own
// literals does not parse.
host::Context generate_context();

}  // namespace tilvex
