#pragma once
#include <string>

namespace host {
// The document-start script that gives the page `window.__TILVEX_HOST__`.
std::string bridge_script(const std::string& page_scheme, const std::string& ipc_scheme, const std::string& label,
                          const std::string& invoke_key);
}  // namespace host
