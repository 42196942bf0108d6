#pragma once
// The open service ("plugin:shell|open"): hands a web link or one of the launcher's own local
// targets to the desktop's default handler, and its page script sends clicks on external links
// there instead of navigating the web view.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "host/app/service.hh"
#include "host/base/result.hh"

namespace host {

// The open scope: an http or https link with something after the scheme, or exactly one of
// the three local targets below the application data folder, taken in its normalised form.
bool open_scope_allows(const std::string& path, const std::filesystem::path& app_data_dir);

using OpenHandler = std::function<host::Result<void>(const std::string& target)>;

// `open_handler` is the desktop's default handler unless a test gives another.
std::unique_ptr<Service> make_shell_service(OpenHandler open_handler = {});

}  // namespace host
