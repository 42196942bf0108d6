#pragma once
// Hands a link or a file to the desktop's default handler (the shell's "open").
#include <string>

#include "host/base/result.hh"

namespace host::platform {

// `target` is a URI ("https://...") or an absolute path.
Result<void> open_with_default_handler(const std::string& target);

}  // namespace host::platform
